#!/usr/bin/env python3
"""Writes the calibration report documents that the report reader tests read.

Usage: make_fixtures.py OUTPUT_DIR

The field tables below are this script's own transcription of the report's
72 keys, the scene's 37, the environment's 12 and the capabilities' 10. Each
pair is one report written as an object and as an array: the reader must give
the same record for both. Every number field of a record gets its own value
and the flags differ between pairs, so a reader that swapped two fields of
one type reads the two forms differently.

The JSON text is written by hand (numbers as fixed strings, never through
float formatting), so the documents are the same under every python 3. The
self-checks at the end read them back with json.loads.

manifest.txt lists one case a line, fields separated by tabs:
  pair    NAME OBJECT_FILE ARRAY_FILE   both read, to equal records
  differ  NAME FILE_A FILE_B            both read, to different records
  ok      NAME FILE                     reads
  fail    NAME FILE ERROR_TEXT          refused, the error containing ERROR_TEXT
"""
import json
import os
import shutil
import sys

REPORT = [
    ("schemaVersion", "u32"), ("calibrationVersion", "u32"), ("backend", "text"), ("sampleCount", "u32"),
    ("success", "success"), ("failureDetail", "opt_text"), ("failureCategory", "opt_text"),
    ("hardwareAdapter", "bool"), ("adapterLabel", "text"), ("adapterDetails", "text"),
    ("adapterSelector", "text"), ("adapterKind", "text"), ("presentedFrames", "u32"), ("elapsedMs", "u64"),
    ("averageFrameMs", "f64"), ("p95FrameMs", "f64"), ("p99FrameMs", "f64"), ("averagePresentIntervalMs", "f64"),
    ("p95PresentIntervalMs", "f64"), ("p99PresentIntervalMs", "f64"), ("presentIntervalStddevMs", "f64"),
    ("hitchFrames", "u32"), ("workloadSuiteVersion", "u32"), ("measurementCapabilities", "caps"),
    ("confidence", "f64"), ("cleanBlocks", "u32"), ("contaminatedBlocks", "u32"), ("retriedBlocks", "u32"),
    ("maxFrameMs", "f64"), ("skippedFrames", "u32"), ("suboptimalFrames", "u32"), ("deadlineMisses", "u32"),
    ("cpuActiveAverageMs", "f64"), ("cpuActiveP95Ms", "f64"), ("cpuActiveP99Ms", "f64"),
    ("cpuActiveMaxMs", "f64"), ("uploadCpuAverageMs", "f64"), ("textPrepareAverageMs", "f64"),
    ("encodeSubmitAverageMs", "f64"), ("acquireAverageMs", "f64"), ("presentCpuAverageMs", "f64"),
    ("rendererTotalAverageMs", "f64"), ("gpuSamples", "u32"), ("gpuAverageMs", "opt_f64"),
    ("gpuP95Ms", "opt_f64"), ("gpuP99Ms", "opt_f64"), ("gpuMaxMs", "opt_f64"),
    ("processWorkingSetObservedMaxBytes", "u64"), ("processPrivateObservedMaxBytes", "u64"),
    ("targetWidth", "u32"), ("targetHeight", "u32"), ("scaleFactor", "f64"), ("refreshMilliHz", "u32"),
    ("inputToPresentAverageMs", "opt_f64"), ("inputToPresentP95Ms", "opt_f64"),
    ("inputToPresentP99Ms", "opt_f64"), ("maxFramesInFlight", "opt_u32"), ("dedicatedVideoMemoryBytes", "opt_u64"),
    ("sharedSystemMemoryBytes", "opt_u64"), ("localBudgetBytes", "opt_u64"), ("localUsagePeakBytes", "opt_u64"),
    ("coldStartMs", "u64"), ("firstFrameMs", "u64"), ("unsupportedFeatures", "opt_u32"),
    ("omittedSceneElements", "opt_u32"), ("renderPathIntegrityPassed", "bool"), ("resizeTransitions", "u32"),
    ("transitionFailures", "u32"), ("resizeTransitionMaxMs", "f64"), ("sceneTransitionMaxMs", "f64"),
    ("environment", "env"), ("scenes", "scenes"),
]

SCENE = [
    ("name", "text"), ("attempts", "u32"), ("cleanBlocks", "u32"), ("contaminatedBlocks", "u32"),
    ("confidence", "f64"), ("presentedFrames", "u32"), ("elapsedMs", "u64"), ("averageFrameMs", "f64"),
    ("p95FrameMs", "f64"), ("p99FrameMs", "f64"), ("maxFrameMs", "f64"), ("averagePresentIntervalMs", "f64"),
    ("p95PresentIntervalMs", "f64"), ("p99PresentIntervalMs", "f64"), ("maxPresentIntervalMs", "f64"),
    ("presentIntervalStddevMs", "f64"), ("hitchFrames", "u32"), ("skippedFrames", "u32"),
    ("suboptimalFrames", "u32"), ("deadlineMisses", "u32"), ("cpuActiveAverageMs", "f64"),
    ("cpuActiveP95Ms", "f64"), ("cpuActiveP99Ms", "f64"), ("cpuActiveMaxMs", "f64"),
    ("uploadCpuAverageMs", "f64"), ("textPrepareAverageMs", "f64"), ("encodeSubmitAverageMs", "f64"),
    ("acquireAverageMs", "f64"), ("presentCpuAverageMs", "f64"), ("rendererTotalAverageMs", "f64"),
    ("gpuSamples", "u32"), ("gpuAverageMs", "opt_f64"), ("gpuP95Ms", "opt_f64"), ("gpuP99Ms", "opt_f64"),
    ("gpuMaxMs", "opt_f64"), ("processWorkingSetObservedMaxBytes", "u64"),
    ("processPrivateObservedMaxBytes", "u64"),
]

ENVIRONMENT = [
    ("samples", "u32"), ("contaminatedSamples", "u32"), ("cpuBusySamples", "u32"), ("memoryPressureSamples", "u32"),
    ("foregroundChanged", "bool"), ("recentInputObserved", "bool"), ("onBatteryObserved", "bool"),
    ("powerSaverObserved", "bool"), ("averageSystemCpuPercent", "f64"), ("maxSystemCpuPercent", "f64"),
    ("maxMemoryLoadPercent", "f64"), ("minAvailableMemoryBytes", "u64"),
]

CAPABILITIES = [
    ("gpuTimestamps", "bool"), ("processMemory", "bool"), ("systemCpu", "bool"), ("systemMemory", "bool"),
    ("powerState", "bool"), ("foregroundStability", "bool"), ("recentInput", "bool"), ("inputLatency", "bool"),
    ("videoMemoryBudget", "bool"), ("renderPathIntegrity", "bool"),
]

TABLES = {"report": REPORT, "scene": SCENE, "env": ENVIRONMENT, "caps": CAPABILITIES}
COUNTS = {"report": 72, "scene": 37, "env": 12, "caps": 10}
VARIANTS = 4  # flag patterns: bit v of the flag's index + 1, enough for 15 flags
OPTIONAL = ("opt_text", "opt_f64", "opt_u32", "opt_u64")
TEXTS = ["dx12", "Adapter \u00e9t\u00e9 \"quoted\"", "line\\back/slash", "\U0001F3AE wide", "plain"]


class Raw:
    """A JSON token written as is."""

    def __init__(self, text):
        self.text = text


def dump(value, form):
    """JSON text of a value tree; records are (table, [(key, value or MISSING)])."""
    if isinstance(value, Raw):
        return value.text
    if isinstance(value, Record):
        if form == "object":
            return "{" + ",".join(json.dumps(k) + ":" + dump(v, form) for k, v in value.members()) + "}"
        return "[" + ",".join(dump(v, form) for v in value.elements()) + "]"
    if isinstance(value, list):
        return "[" + ",".join(dump(v, form) for v in value) + "]"
    raise TypeError(value)


MISSING = object()


class Record:
    """One record's values; MISSING keys are left out of the object form and
    written as their default (null, or false for `success`) in the array form."""

    def __init__(self, table, values):
        self.table = table
        self.values = values  # list aligned with the table

    def members(self):
        return [(name, v) for (name, _), v in zip(self.table, self.values) if v is not MISSING]

    def elements(self):
        out = []
        for (_, kind), v in zip(self.table, self.values):
            if v is MISSING:
                v = Raw("false") if kind == "success" else Raw("null")
            out.append(v)
        return out


def make_record(name, variant, serial, scene_names=None):
    """Values for one record: numbers unique across all records of a variant
    (the serial counter), flags from the variant's bit pattern."""
    table = TABLES[name]
    values = []
    flag_index = 0
    for key, kind in table:
        serial[0] += 1
        n = serial[0] + 1000 * variant
        if kind in ("bool", "success"):
            flag_index += 1
            values.append(Raw("true" if (flag_index >> variant) & 1 else "false"))
        elif kind == "u32" or kind == "opt_u32":
            values.append(Raw(str(n)))
        elif kind == "u64" or kind == "opt_u64":
            values.append(Raw(str(2 ** 40 + n)))
        elif kind == "f64" or kind == "opt_f64":
            values.append(Raw("%d.%03d" % (n, 125 + variant)))
        elif kind == "text" or kind == "opt_text":
            values.append(Raw(json.dumps("%s #%d" % (TEXTS[(n + variant) % len(TEXTS)], n))))
        elif kind == "caps":
            values.append(make_record("caps", variant, serial))
        elif kind == "env":
            values.append(make_record("env", variant, serial))
        elif kind == "scenes":
            values.append([make_record("scene", variant, serial) for _ in range(3)])
        else:
            raise ValueError(kind)
        if kind in OPTIONAL:
            # variant 1 leaves optionals out, variant 3 writes them as null
            if variant == 1:
                values[-1] = MISSING
            elif variant == 3:
                values[-1] = Raw("null")
        if kind == "success" and variant == 2:
            values[-1] = MISSING  # reads as false
    return Record(table, values)


def report(variant):
    return make_record("report", variant, [0])


def field_index(table, key):
    return [name for name, _ in table].index(key)


def with_value(record, key, raw):
    values = list(record.values)
    values[field_index(record.table, key)] = raw
    return Record(record.table, values)


def object_text(members):
    return "{" + ",".join(k + ":" + v for k, v in members) + "}"


class Writer:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.lines = []

    def file(self, name, text):
        with open(os.path.join(self.out_dir, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        return name

    def case(self, *fields):
        self.lines.append("\t".join(fields))


def swapped(record, a, b):
    values = list(record.values)
    i, j = field_index(record.table, a), field_index(record.table, b)
    assert record.table[i][1] == record.table[j][1], (a, b)
    values[i], values[j] = values[j], values[i]
    return Record(record.table, values)


def raw_members(record):
    """(quoted key, value text) of the object form, for hand-made variations."""
    return [(json.dumps(k), dump(v, "object")) for k, v in record.members()]


def write_all(w):
    base = report(0)
    for v in range(VARIANTS):
        r = report(v)
        w.case("pair", "variant-%d" % v, w.file("pair-%d.object.json" % v, dump(r, "object")),
               w.file("pair-%d.array.json" % v, dump(r, "array")))
    # An array-form report whose nested records are objects, and the reverse.
    mixed = [dump(v, "object") for v in base.elements()]
    w.case("pair", "array-of-objects", w.file("pair-0.object.json", dump(base, "object")),
           w.file("mixed.array.json", "[" + ",".join(mixed) + "]"))

    # Same-typed fields swapped: each form still reads, to a different record.
    scenes_at = field_index(REPORT, "scenes")
    env_at = field_index(REPORT, "environment")
    caps_at = field_index(REPORT, "measurementCapabilities")
    swaps = {
        "report-p95-p99": swapped(base, "p95FrameMs", "p99FrameMs"),
        "report-width-height": swapped(base, "targetWidth", "targetHeight"),
    }
    scene_swap = list(base.values)
    scene_swap[scenes_at] = [swapped(base.values[scenes_at][0], "cleanBlocks", "contaminatedBlocks")] + \
        base.values[scenes_at][1:]
    swaps["scene-blocks"] = Record(REPORT, scene_swap)
    env_swap = list(base.values)
    env_swap[env_at] = swapped(base.values[env_at], "cpuBusySamples", "memoryPressureSamples")
    swaps["environment-samples"] = Record(REPORT, env_swap)
    caps_swap = list(base.values)
    caps_swap[caps_at] = swapped(base.values[caps_at], "gpuTimestamps", "processMemory")
    swaps["capabilities-flags"] = Record(REPORT, caps_swap)
    for name, r in swaps.items():
        w.case("differ", "swapped-" + name, "pair-0.object.json", w.file("swapped-%s.array.json" % name, dump(r, "array")))

    members = raw_members(base)
    backend_at = field_index(REPORT, "backend")
    backend_value = members[backend_at][1]

    def fail(name, text, error):
        w.case("fail", name, w.file("fail-%s.json" % name, text), error)

    def ok(name, text):
        w.case("ok", name, w.file("ok-%s.json" % name, text))

    fail("repeated-key-equal-values", object_text(members + [('"backend"', backend_value)]), "duplicate field")
    case_changed = list(members)
    case_changed[backend_at] = ('"Backend"', backend_value)
    fail("key-in-other-case", object_text(case_changed), "unknown field")
    escaped = list(members)
    escaped[backend_at] = ('"\\u0062ack\\u0065nd"', backend_value)
    w.case("pair", "escaped-key", w.file("escaped-key.object.json", object_text(escaped)), "pair-0.array.json")
    fail("escaped-key-repeats", object_text(members + [('"\\u0062ackend"', backend_value)]), "duplicate field")

    elements = [dump(v, "array") for v in base.elements()]
    fail("report-71-elements", "[" + ",".join(elements[:71]) + "]", "invalid length")
    fail("report-73-elements", "[" + ",".join(elements + ["0"]) + "]", "trailing characters")
    scene_elements = [dump(v, "array") for v in base.values[scenes_at][0].elements()]
    for count, error in ((36, "invalid length"), (38, "trailing characters")):
        cut = (scene_elements + ["0"])[:count]
        bad = list(elements)
        bad[scenes_at] = "[[" + ",".join(cut) + "]]"
        fail("scene-%d-elements" % count, "[" + ",".join(bad) + "]", error)
    env_elements = [dump(v, "array") for v in base.values[env_at].elements()]
    bad = list(elements)
    bad[env_at] = "[" + ",".join(env_elements + ["0"]) + "]"
    fail("environment-13-values", "[" + ",".join(bad) + "]", "trailing characters")

    success_at = field_index(REPORT, "success")
    for key, at in (("success", success_at), ("environment", env_at)):
        nulled = list(members)
        nulled[at] = (json.dumps(key), "null")
        fail("null-" + key, object_text(nulled), "invalid type: null")

    sample_at = field_index(REPORT, "sampleCount")
    for name, token, error in (("4294967296", "4294967296", "invalid value"), ("minus-1", "-1", "invalid value"),
                               ("minus-0", "-0", "invalid type"), ("2.0", "2.0", "invalid type"),
                               ("3e0", "3e0", "invalid type"), ("string-2", '"2"', "invalid type")):
        changed = list(members)
        changed[sample_at] = ('"sampleCount"', token)
        fail("u32-" + name, object_text(changed), error)
    changed = list(members)
    changed[sample_at] = ('"sampleCount"', "4294967295")
    ok("u32-4294967295", object_text(changed))

    frame_at = field_index(REPORT, "averageFrameMs")
    changed = list(members)
    changed[frame_at] = ('"averageFrameMs"', "1e400")
    fail("real-beyond-double-range", object_text(changed), "")

    # The report object is one level; the scenes value adds the rest.
    for depth, error in ((127, "invalid type"), (128, "recursion limit exceeded")):
        nested = list(members)
        nested[scenes_at] = ('"scenes"', "[" * (depth - 1) + "]" * (depth - 1))
        fail("nesting-%d" % depth, object_text(nested), error)


# ---------------------------------------------------------------- self-checks

def pairs_hook(pairs):
    return pairs  # keep order and repeats, whatever the python version


def load(out_dir, name):
    with open(os.path.join(out_dir, name), encoding="utf-8") as f:
        return json.loads(f.read(), object_pairs_hook=pairs_hook)


def as_record(table_name, value):
    """Field values by key from either form; absent optionals as None."""
    table = TABLES[table_name]
    if isinstance(value, list) and (not value or not isinstance(value[0], tuple)):
        assert len(value) == len(table), (table_name, len(value))
        pairs = list(zip([k for k, _ in table], value))
    else:
        keys = [k for k, _ in value]
        assert len(keys) == len(set(keys)), keys
        pairs = value
    given = dict(pairs)
    out = {}
    for key, kind in table:
        v = given.get(key)
        if kind == "caps":
            v = as_record("caps", v)
        elif kind == "env":
            v = as_record("env", v)
        elif kind == "scenes":
            v = [as_record("scene", s) for s in v]
        elif kind == "success" and v is None:
            v = False
        out[key] = v
    return out


def check_distinct(table_name, values, seen):
    """Numbers and texts unique across the report; flags pairwise separable
    over the variants (checked in check_flags)."""
    for key, kind in TABLES[table_name]:
        v = values[key]
        if kind in ("caps", "env"):
            check_distinct(kind, v, seen)
        elif kind == "scenes":
            for s in v:
                check_distinct("scene", s, seen)
        elif kind not in ("bool", "success") and v is not None:
            token = (type(v).__name__, v)
            assert token not in seen, (table_name, key, v)
            seen.add(token)


def check_flags(records):
    """Any two flags of one record differ in some variant."""
    for table_name, table in TABLES.items():
        flags = [k for k, kind in table if kind in ("bool", "success")]
        for i in range(len(flags)):
            for j in range(i + 1, len(flags)):
                assert any(r[flags[i]] != r[flags[j]] for r in records[table_name]), (table_name, flags[i], flags[j])


def self_check(out_dir, lines):
    for name, count in COUNTS.items():
        assert len(TABLES[name]) == count, name
        assert len({k for k, _ in TABLES[name]}) == count, name
    flag_records = {name: [] for name in TABLES}
    for line in lines:
        fields = line.split("\t")
        if fields[0] in ("pair", "differ"):
            a = as_record("report", load(out_dir, fields[2]))
            b = as_record("report", load(out_dir, fields[3]))
            assert (a == b) == (fields[0] == "pair"), fields[1]
            if fields[1].startswith("variant-"):
                check_distinct("report", a, set())
                flag_records["report"].append(a)
                flag_records["env"].append(a["environment"])
                flag_records["caps"].append(a["measurementCapabilities"])
                flag_records["scene"].append({})
    check_flags({k: v for k, v in flag_records.items() if k != "scene"})


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    w = Writer(out_dir)
    write_all(w)
    self_check(out_dir, w.lines)
    with open(os.path.join(out_dir, "manifest.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(w.lines) + "\n")
    with open(os.path.join(out_dir, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
