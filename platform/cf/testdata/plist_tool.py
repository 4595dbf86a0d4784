"""Reads and writes property lists with Python's plistlib for the tests.

  plist_tool.py dump FILE          prints the list (XML or binary) in a canonical text form
  plist_tool.py write FILE         writes the sample list below as XML
  plist_tool.py write-binary FILE  writes the sample list below in the binary format
  plist_tool.py batch DIR          for every file of DIR, sorted by name, prints a line
                                   "NAME<tab>canonical form" ("error" when plistlib cannot
                                   read it); a file NAME.xml or NAME.bin it reads is written
                                   again by plistlib in its format as NAME.xml.py or NAME.bin.py
"""
import datetime
import json
import os
import plistlib
import sys


def canon(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return "int:%d" % v
    if isinstance(v, float):
        return "real:%.17g" % v
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=True)
    if isinstance(v, bytes):
        return "data:" + v.hex()
    if isinstance(v, datetime.datetime):
        text = "date:%04d-%02d-%02dT%02d:%02d:%02d" % (v.year, v.month, v.day, v.hour, v.minute, v.second)
        if v.microsecond:
            text += ".%06d" % v.microsecond
        return text + "Z"
    if isinstance(v, list):
        return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=True) + ":" + canon(v[k]) for k in sorted(v)) + "}"
    raise TypeError(type(v))


SAMPLE = {
    "Name": "Zelvanour <ISDN> & \u00c4rger \u20ac",
    "Count": -42,
    "Big": 9007199254740993,
    "Ratio": 0.1,
    "On": True,
    "Off": False,
    "Blob": bytes(range(0, 200)),
    "When": datetime.datetime(2004, 2, 29, 12, 34, 56),
    "Empty": {},
    "List": [1, "two", [3.5], {"k": ""}],
}


def batch(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py"):
            continue
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as f:
                value = plistlib.load(f)
            text = canon(value)
        except Exception:
            print(name + "\terror")
            continue
        print(name + "\t" + text)
        fmt = {".xml": plistlib.FMT_XML, ".bin": plistlib.FMT_BINARY}.get(os.path.splitext(name)[1])
        if fmt is not None:
            with open(path + ".py", "wb") as f:
                plistlib.dump(value, f, fmt=fmt)


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "dump":
        with open(path, "rb") as f:
            print(canon(plistlib.load(f)))
    elif cmd == "write":
        with open(path, "wb") as f:
            plistlib.dump(SAMPLE, f, fmt=plistlib.FMT_XML)
    elif cmd == "write-binary":
        with open(path, "wb") as f:
            plistlib.dump(SAMPLE, f, fmt=plistlib.FMT_BINARY)
    elif cmd == "batch":
        batch(path)
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
