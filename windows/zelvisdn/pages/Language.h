#pragma once
// The language of the texts: the application's choice (0 German, 1 English,
// 2 French), or the user's locale for -1; German, the texts at the string
// ids themselves, when even the locale cannot be read.
int ResolveLanguage(int language);
