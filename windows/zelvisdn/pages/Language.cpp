/*
 * Turns any language choice into 0 to 2, asking the locale for negative values.
 */
#include "windows/zelvisdn/pages/Language.h"

#include "windows/zelvisdn/model/VinUtil.h"

int ResolveLanguage(int language) {
  if (language < 0) language = CVinUtil::GetLanguage();
  if (language < LANGUAGE_GERMAN || language > LANGUAGE_FRENCH) language = LANGUAGE_GERMAN;
  return language;
}
