"""Reads and writes property lists with Python's plistlib for the tests.

  plist_tool.py dump FILE    prints the list in a canonical text form
  plist_tool.py write FILE   writes the sample list below as XML
"""
import datetime
import json
import plistlib
import sys


def canon(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return "int:%d" % v
    if isinstance(v, float):
        return "real:%r" % v
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=True)
    if isinstance(v, bytes):
        return "data:" + v.hex()
    if isinstance(v, datetime.datetime):
        return "date:" + v.strftime("%Y-%m-%dT%H:%M:%SZ")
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


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "dump":
        with open(path, "rb") as f:
            print(canon(plistlib.load(f)))
    elif cmd == "write":
        with open(path, "wb") as f:
            plistlib.dump(SAMPLE, f, fmt=plistlib.FMT_XML)
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
