#!/usr/bin/env python3
"""Independent encoder of the data-structure text form, used by the tests as a second opinion.

Reads one JSON description from the command line (or stdin) and prints the hex text:

  {"kind": "list"|"stack"|"map"|"queue"|"priority"|"grid", "version": 1|2|3, "legacy": false, ...}

  list/stack:  "values": [value, ...]
  map:         "pairs": [[key, value], ...]
  queue:       "tail": t, "head": h, "slots": [value, ...]
  priority:    "priorities": [...], "values": [...]
  grid:        "width": w, "height": h, "cells": [value, ...] (column by column)

A value is {"t": "real", "v": 1.5}, {"t": "string", "v": "ab"}, {"t": "undefined"},
{"t": "int32", "v": 5}, {"t": "int64", "v": 5}, {"t": "bool", "v": true},
{"t": "array", "v": [value, ...]} (version 3), {"t": "rows", "v": [[value, ...], ...]}
(the two-dimensional arrays of versions 1 and 2), {"t": "kind", "v": 6} (a kind with no payload).
"""
import json
import struct
import sys

KIND_CODES = {"stack": 1, "queue": 2, "list": 3, "map": 4, "priority": 5, "grid": 6}


def i32(n):
    return struct.pack("<i", n)


def i64(n):
    return struct.pack("<q", n)


def f64(x):
    return struct.pack("<d", x)


def text(s):
    raw = s.encode("utf-8")
    return struct.pack("<I", len(raw)) + raw


def value(v, legacy):
    t = v["t"]
    if legacy:
        if t == "string":
            return i32(1) + f64(0.0) + text(v["v"])
        return i32(0) + f64(float(v.get("v", 0))) + text("")
    if t == "real":
        return i32(0) + f64(float(v["v"]))
    if t == "bool":
        return i32(13) + f64(1.0 if v["v"] else 0.0)
    if t == "string":
        return i32(1) + text(v["v"])
    if t == "undefined":
        return i32(5)
    if t == "int32":
        return i32(7) + i32(v["v"])
    if t == "int64":
        return i32(10) + i64(v["v"])
    if t == "array":
        out = i32(2) + i32(len(v["v"]))
        for e in v["v"]:
            out += value(e, False)
        return out
    if t == "rows":
        out = i32(2) + i32(len(v["v"]))
        for row in v["v"]:
            out += i32(len(row))
            for e in row:
                out += value(e, False)
        return out
    if t == "kind":
        return i32(v["v"])
    raise ValueError("unknown value type " + t)


def encode(doc):
    kind = doc["kind"]
    version = doc.get("version", 3)
    legacy = doc.get("legacy", False)
    out = i32(100 * KIND_CODES[kind] + version)
    enc = lambda v: value(v, legacy)
    if kind in ("list", "stack"):
        out += i32(len(doc["values"]))
        for v in doc["values"]:
            out += enc(v)
    elif kind == "map":
        out += i32(len(doc["pairs"]))
        for k, v in doc["pairs"]:
            out += enc(k) + enc(v)
    elif kind == "queue":
        out += i32(doc["tail"]) + i32(doc["head"]) + i32(len(doc["slots"]))
        for v in doc["slots"]:
            out += enc(v)
    elif kind == "priority":
        out += i32(len(doc["values"]))
        for p in doc["priorities"]:
            out += enc(p)
        for v in doc["values"]:
            out += enc(v)
    elif kind == "grid":
        out += i32(doc["width"]) + i32(doc["height"])
        for v in doc["cells"]:
            out += enc(v)
    return out.hex().upper()


def main():
    doc = json.loads(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.read())
    sys.stdout.write(encode(doc))


if __name__ == "__main__":
    main()
