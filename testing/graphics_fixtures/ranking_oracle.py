#!/usr/bin/env python3
"""Reference of the report ranking and the orderings, and the corpus it judges.

Usage: ranking_oracle.py OUTPUT_FILE [WINDOWS_OUTPUT_FILE]

Written from the rules themselves, not from the launcher's code: the derived
values of a report, metric_bucket with its own half-away-from-zero rounding
(python's round() rounds half to even), the 27 keys, the comparison context,
select_best_eligible_report, the top-down merge sort and the orderings.

Whether a report meets the frame limits, is qualified or eligible is fixed by
construction: every report starts from one that meets the limits, and only
the changes below move it (the C++ test checks that the launcher agrees with
these labels before it compares orders):
  slow         gameplay p99FrameMs 101: misses the limits, not eligible
  no gameplay  the gameplay scene renamed: meets the limits, never qualified
  confidence   gameplay confidence below 0.68 (after the battery cap): not qualified

The output is one JSON document: report sets with their expected context,
orders and picks, ordering lists with their expected orders, and the
device-binding keys of hashlib.
"""
import hashlib
import json
import math
import random
import struct
import sys

BACKENDS = ["dx12", "vulkan", "gl", "native-d3d11", "native-direct2d", "native-skia-gpu", "dx11", "dx11-efficient",
            "dx11-fl10_1", "dx11-fl10_0"]
RANK = {"dx12": 0, "native-d3d11": 1, "native-direct2d": 2, "vulkan": 3, "gl": 4, "dx11": 5, "dx11-efficient": 6,
        "dx11-fl10_1": 7, "dx11-fl10_0": 8, "native-skia-gpu": 9}
LAST_BUCKET = 2 ** 64 - 1
LOW, MEDIUM, HIGH = 0, 1, 2

# ---------------------------------------------------------------- the merge sort


def merge_sort(items, before):
    """Top-down: the left half holds n//2 items; a right item moves ahead only
    when it sorts strictly before the left one."""
    if len(items) < 2:
        return list(items)
    half = len(items) // 2
    left, right = merge_sort(items[:half], before), merge_sort(items[half:], before)
    out, i, j = [], 0, 0
    while i < len(left) and j < len(right):
        if before(right[j], left[i]):
            out.append(right[j])
            j += 1
        else:
            out.append(left[i])
            i += 1
    return out + left[i:] + right[j:]

# ---------------------------------------------------------------- derived values


def bucket(x, step):
    if math.isnan(x) or math.isinf(x) or x < 0:
        return LAST_BUCKET
    q = x * 4 if step == 0.25 else x / step
    whole = math.floor(q)
    if q - whole >= 0.5:  # exact for doubles; halves go up (away from zero)
        whole += 1
    return LAST_BUCKET if whole >= 2 ** 64 else whole


def pmax(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    return b if a < b else a


def gameplay(r):
    for s in r["scenes"]:
        if s["name"] == "gameplay":
            return s
    return None


def p95(s): return pmax(s["p95FrameMs"], s["p95PresentIntervalMs"])
def p99(s): return pmax(s["p99FrameMs"], s["p99PresentIntervalMs"])
def mx(s): return pmax(s["maxFrameMs"], s["maxPresentIntervalMs"])
def avg(s): return pmax(s["averagePresentIntervalMs"], s["averageFrameMs"])
def sub_ratio(s): return s["suboptimalFrames"] / max(s["presentedFrames"], 1)
def dead_ratio(s): return s["deadlineMisses"] / max(max(s["presentedFrames"] - 1, 0), 1)
def hitch_ratio(s): return s["hitchFrames"] / max(max(s["presentedFrames"] - 1, 0), 1)
def skip_ratio(s): return s["skippedFrames"] / max(min(s["presentedFrames"] + s["skippedFrames"], 4294967295), 1)
def stddev(s): return s["presentIntervalStddevMs"]


def worst(r, f):
    acc = 0.0
    for s in r["scenes"]:
        acc = pmax(acc, f(s))
    return acc


def tolerance(v, floor):
    share = 0.1 * v
    return v + (floor if math.isnan(share) else max(share, floor))


def le(a, b):
    return a <= b  # False with a NaN, as in C


def frame_budget(r):
    return 1000000.0 / r["refreshMilliHz"] if r["refreshMilliHz"] >= 30000 else 16.666666666666668


def stall_limit(r):
    return max(3 * 1000000.0 / r["refreshMilliHz"], 50.0) if r["refreshMilliHz"] >= 30000 else 50.0


def capped_confidence(r):
    g = gameplay(r)
    c = g["confidence"] if g else 0.0
    env = r.get("environment", {})
    if (env.get("onBatteryObserved") or env.get("powerSaverObserved")) and c > 0.8:
        c = 0.8
    return c


def level(r):
    c = capped_confidence(r)
    return HIGH if c >= 0.82 else MEDIUM if c >= 0.68 else LOW


def scale_key(r): return bucket(r["scaleFactor"], 0.001)


def within_tolerance(r, ref, compare_input):
    for k in ("workloadSuiteVersion", "targetWidth", "targetHeight", "refreshMilliHz", "sampleCount"):
        if r[k] != ref[k]:
            return False
    if scale_key(r) != scale_key(ref):
        return False
    if not r["scenes"]:
        if ref["scenes"]:
            return False
    else:
        for s in ref["scenes"]:
            m = next((x for x in r["scenes"] if x["name"] == s["name"]), None)
            if m is None:
                return False
            if s["name"] != "gameplay" and not le(m["averagePresentIntervalMs"],
                                                 tolerance(s["averagePresentIntervalMs"], 0.25)):
                return False
            if not (le(p95(m), tolerance(p95(s), 0.25)) and le(p99(m), tolerance(p99(s), 0.25))
                    and le(mx(m), tolerance(mx(s), 1.0)) and le(sub_ratio(m), sub_ratio(s) + 0.001)
                    and le(dead_ratio(m), dead_ratio(s) + 0.001)):
                return False
    if compare_input:
        for k in ("inputToPresentP95Ms", "inputToPresentP99Ms"):
            if r.get(k) is None or ref.get(k) is None or not le(r[k], tolerance(ref[k], 0.25)):
                return False
    return True


def more_fps(ref, compare_input, r, labels):
    if not labels[id(r)]["qualified"] or not within_tolerance(r, ref, compare_input):
        return False
    gr, gref = gameplay(r), gameplay(ref)
    a_r = gr["averagePresentIntervalMs"] if gr else math.inf
    a_ref = gref["averagePresentIntervalMs"] if gref else math.inf
    return math.isfinite(a_r) and a_r > 0 and math.isfinite(a_ref) and a_ref > 1.05 * a_r and a_ref - a_r > 0.02

# ---------------------------------------------------------------- the 27 keys


class Chain:
    def __init__(self):
        self.result = 0

    def true_first(self, a, b):
        if self.result == 0 and a != b:
            self.result = -1 if a else 1

    def lower(self, a, b):
        if self.result == 0 and a != b:
            self.result = -1 if a < b else 1

    def lower_bucket(self, a, b, step):
        self.lower(bucket(a, step), bucket(b, step))

    def both_bucket(self, a, b, step):
        if a is not None and b is not None:
            self.lower_bucket(a, b, step)


def compare(a, b, ctx, tie_break, labels):
    k = Chain()
    la, lb = labels[id(a)], labels[id(b)]
    k.true_first(la["limits"], lb["limits"])
    k.true_first(la["qualified"], lb["qualified"])
    k.true_first(not worst(a, mx) > stall_limit(a), not worst(b, mx) > stall_limit(b))
    ref = ctx["reference"]
    if ref is not None:
        fa, fb = more_fps(ref, ctx["sharedInputLatency"], a, labels), more_fps(ref, ctx["sharedInputLatency"], b, labels)
        k.true_first(fa, fb)
        if fa and fb:
            x, y = gameplay(a)["averagePresentIntervalMs"], gameplay(b)["averagePresentIntervalMs"]
            if k.result == 0 and (x < y or x > y):
                k.result = -1 if x < y else 1
    ga, gb = gameplay(a), gameplay(b)
    if ga is not None and gb is not None:
        k.lower_bucket(sub_ratio(ga), sub_ratio(gb), 0.001)
        k.lower_bucket(dead_ratio(ga), dead_ratio(gb), 0.001)
        k.lower_bucket(p99(ga), p99(gb), 0.05)
        k.lower_bucket(mx(ga), mx(gb), 0.25)
        k.lower_bucket(p95(ga), p95(gb), 0.05)
        k.lower_bucket(avg(ga), avg(gb), 0.05)
        k.lower_bucket(ga["presentIntervalStddevMs"], gb["presentIntervalStddevMs"], 0.02)
        k.lower_bucket(hitch_ratio(ga), hitch_ratio(gb), 0.001)
        k.lower_bucket(ga["cpuActiveP95Ms"], gb["cpuActiveP95Ms"], 0.05)
        k.lower_bucket(ga["cpuActiveP99Ms"], gb["cpuActiveP99Ms"], 0.05)
        k.lower_bucket(ga["cpuActiveMaxMs"], gb["cpuActiveMaxMs"], 0.25)
        if ctx["sharedGpuTimings"]:
            k.both_bucket(ga.get("gpuP95Ms"), gb.get("gpuP95Ms"), 0.05)
            k.both_bucket(ga.get("gpuP99Ms"), gb.get("gpuP99Ms"), 0.05)
            k.both_bucket(ga.get("gpuMaxMs"), gb.get("gpuMaxMs"), 0.25)
        k.lower_bucket(skip_ratio(ga), skip_ratio(gb), 0.001)
    k.lower_bucket(worst(a, sub_ratio), worst(b, sub_ratio), 0.001)
    k.lower_bucket(worst(a, dead_ratio), worst(b, dead_ratio), 0.001)
    k.lower_bucket(worst(a, p99), worst(b, p99), 0.05)
    k.lower_bucket(worst(a, mx), worst(b, mx), 0.25)
    k.lower_bucket(worst(a, skip_ratio), worst(b, skip_ratio), 0.001)
    k.lower_bucket(worst(a, hitch_ratio), worst(b, hitch_ratio), 0.001)
    k.lower_bucket(worst(a, stddev), worst(b, stddev), 0.02)
    if ctx["sharedInputLatency"]:
        k.both_bucket(a.get("inputToPresentP95Ms"), b.get("inputToPresentP95Ms"), 0.05)
        k.both_bucket(a.get("inputToPresentP99Ms"), b.get("inputToPresentP99Ms"), 0.05)
    k.lower_bucket(a["cpuActiveP95Ms"], b["cpuActiveP95Ms"], 0.05)
    k.lower_bucket(a["cpuActiveP99Ms"], b["cpuActiveP99Ms"], 0.05)
    k.lower_bucket(a["cpuActiveMaxMs"], b["cpuActiveMaxMs"], 0.25)
    k.lower_bucket(worst(a, p95) / frame_budget(a), worst(b, p95) / frame_budget(b), 0.01)
    if ctx["sharedFramesInFlight"] and a.get("maxFramesInFlight") is not None and b.get("maxFramesInFlight") is not None:
        k.lower(a["maxFramesInFlight"], b["maxFramesInFlight"])
    if ctx["sharedVideoMemory"] and has_vram(a) and has_vram(b):
        k.lower_bucket(a["localUsagePeakBytes"] / a["localBudgetBytes"], b["localUsagePeakBytes"] / b["localBudgetBytes"],
                       0.01)
    if ctx["sharedProcessMemory"]:
        k.lower(a["processPrivateObservedMaxBytes"] >> 23, b["processPrivateObservedMaxBytes"] >> 23)
        k.lower(a["processWorkingSetObservedMaxBytes"] >> 23, b["processWorkingSetObservedMaxBytes"] >> 23)
    k.lower_bucket(a["resizeTransitionMaxMs"], b["resizeTransitionMaxMs"], 0.25)
    k.lower_bucket(a["sceneTransitionMaxMs"], b["sceneTransitionMaxMs"], 0.25)
    k.lower(a["firstFrameMs"], b["firstFrameMs"])
    k.lower(a["coldStartMs"], b["coldStartMs"])
    k.lower(a["contaminatedBlocks"], b["contaminatedBlocks"])
    if tie_break:
        k.lower(level(b), level(a))
    return k.result


def has_vram(r):
    return r.get("localBudgetBytes") not in (None, 0) and r.get("localUsagePeakBytes") is not None


def caps(r):
    return r.get("measurementCapabilities", {})


def context(reports, labels):
    def every(test):
        return all(test(r) for r in reports)

    def gpu(r):
        g = gameplay(r)
        return (caps(r).get("gpuTimestamps", False) and g is not None and g["gpuSamples"] >= 20
                and all(g.get(k) is not None for k in ("gpuP95Ms", "gpuP99Ms", "gpuMaxMs")))

    ctx = {
        "reference": None,
        "sharedGpuTimings": every(gpu),
        "sharedInputLatency": every(lambda r: caps(r).get("inputLatency", False) and r.get("inputToPresentP95Ms")
                                    is not None and r.get("inputToPresentP99Ms") is not None),
        "sharedFramesInFlight": every(lambda r: r.get("maxFramesInFlight") is not None),
        "sharedVideoMemory": every(lambda r: caps(r).get("videoMemoryBudget", False) and has_vram(r)),
        "sharedProcessMemory": every(lambda r: caps(r).get("processMemory", False)),
    }
    best = None
    for r in reports:
        if not labels[id(r)]["qualified"]:
            continue
        if best is None:
            best = r
            continue
        c = compare(best, r, ctx, True, labels)
        texts = lambda x: (x["backend"].encode(), x["adapterSelector"].encode())
        if c > 0 or (c == 0 and texts(best) > texts(r)):
            best = r
    ctx["reference"] = best
    return ctx


def select_best(attempts, excluded, require_qualified, labels):
    cands = []
    for i, a in enumerate(attempts):
        if a["backend"] not in RANK or BACKENDS.index(a["backend"]) in excluded or a.get("report") is None:
            continue
        lab = labels[id(a["report"])]
        if lab["qualified"] if require_qualified else lab["eligible"]:
            cands.append(i)
    if not cands:
        return None
    ctx = context([attempts[i]["report"] for i in cands], labels)
    best = cands[0]
    for c in cands[1:]:
        order = compare(attempts[best]["report"], attempts[c]["report"], ctx, True, labels)
        if order > 0 or (order == 0 and RANK[attempts[c]["backend"]] < RANK[attempts[best]["backend"]]):
            best = c
    return best

# ---------------------------------------------------------------- report corpus


def base_scene(name):
    return {
        "name": name, "attempts": 3, "cleanBlocks": 3, "contaminatedBlocks": 0, "confidence": 0.9,
        "presentedFrames": 200, "elapsedMs": 10000, "averageFrameMs": 16.0, "p95FrameMs": 20.0, "p99FrameMs": 25.0,
        "maxFrameMs": 40.0, "averagePresentIntervalMs": 16.6, "p95PresentIntervalMs": 20.0,
        "p99PresentIntervalMs": 30.0, "maxPresentIntervalMs": 45.0, "presentIntervalStddevMs": 2.0, "hitchFrames": 1,
        "skippedFrames": 0, "suboptimalFrames": 0, "deadlineMisses": 0, "cpuActiveAverageMs": 5.0,
        "cpuActiveP95Ms": 6.0, "cpuActiveP99Ms": 7.0, "cpuActiveMaxMs": 8.0, "uploadCpuAverageMs": 0.0,
        "textPrepareAverageMs": 0.0, "encodeSubmitAverageMs": 0.0, "acquireAverageMs": 0.0,
        "presentCpuAverageMs": 0.0, "rendererTotalAverageMs": 4.0, "gpuSamples": 0,
        "processWorkingSetObservedMaxBytes": 0, "processPrivateObservedMaxBytes": 0,
    }


def base_report():
    return {
        "schemaVersion": 2, "calibrationVersion": 11, "backend": "dx12", "sampleCount": 1, "success": True,
        "hardwareAdapter": True, "adapterLabel": "Adapter", "adapterDetails": "vendor 10de device 2484",
        "adapterSelector": "dxgi-luid-0000000000001234", "adapterKind": "discrete", "presentedFrames": 600,
        "elapsedMs": 30000, "averageFrameMs": 16.0, "p95FrameMs": 20.0, "p99FrameMs": 25.0,
        "averagePresentIntervalMs": 16.6, "p95PresentIntervalMs": 20.0, "p99PresentIntervalMs": 30.0,
        "presentIntervalStddevMs": 2.0, "hitchFrames": 3, "workloadSuiteVersion": 3, "measurementCapabilities": {},
        "confidence": 0.9, "cleanBlocks": 9, "contaminatedBlocks": 0, "retriedBlocks": 0, "maxFrameMs": 40.0,
        "skippedFrames": 0, "suboptimalFrames": 0, "deadlineMisses": 0, "cpuActiveAverageMs": 5.0,
        "cpuActiveP95Ms": 6.0, "cpuActiveP99Ms": 7.0, "cpuActiveMaxMs": 8.0, "uploadCpuAverageMs": 0.0,
        "textPrepareAverageMs": 0.0, "encodeSubmitAverageMs": 0.0, "acquireAverageMs": 0.0,
        "presentCpuAverageMs": 0.0, "rendererTotalAverageMs": 4.0, "gpuSamples": 0,
        "processWorkingSetObservedMaxBytes": 0, "processPrivateObservedMaxBytes": 0, "targetWidth": 1920,
        "targetHeight": 1080, "scaleFactor": 1.25, "refreshMilliHz": 60000, "coldStartMs": 500, "firstFrameMs": 100,
        "renderPathIntegrityPassed": True, "resizeTransitions": 2, "transitionFailures": 0,
        "resizeTransitionMaxMs": 50.0, "sceneTransitionMaxMs": 60.0, "environment": {},
        "scenes": [base_scene("gameplay"), base_scene("hubUi"), base_scene("churnTransition")],
    }


# Each field's values: bucket half-way points, 8 MiB edges, stall-limit edges,
# negative values; None leaves an optional key out. All stay within the frame
# limits except the "slow" change.
SCENE_CHOICES = {
    "presentedFrames": [12, 13, 200, 601], "suboptimalFrames": [0, 0, 1], "deadlineMisses": [0, 1, 2, 13],
    "hitchFrames": [0, 1, 2], "skippedFrames": [0, 1, 3],
    "p95FrameMs": [20.0, 20.02, 20.025, 20.05, 19.975], "p95PresentIntervalMs": [20.0, 20.025, 21.0],
    "p99FrameMs": [10.01, 10.02, 10.025, 10.04, 30.0], "p99PresentIntervalMs": [10.0, 10.02, 30.0],
    "maxFrameMs": [40.0, 40.125, 49.9, 50.0, 50.1, 100.0, 100.1], "maxPresentIntervalMs": [40.0, 45.0, 50.0],
    "averageFrameMs": [16.0, 16.025, 16.6], "averagePresentIntervalMs": [16.6, 16.625, 15.0, 8.0, 7.9, 0.0],
    "presentIntervalStddevMs": [2.0, 2.01, 2.02, 1.99], "cpuActiveP95Ms": [6.0, 6.025, -1.0],
    "cpuActiveP99Ms": [7.0, 7.05], "cpuActiveMaxMs": [8.0, 8.125], "gpuSamples": [19, 20, 100, 100],
    "gpuP95Ms": [3.0, 3.025, None], "gpuP99Ms": [4.0, 4.05, None], "gpuMaxMs": [5.0, 5.125, None],
    "confidence": [0.9, 0.82, 0.81, 0.7, 0.68, 0.5],
}
REPORT_CHOICES = {
    "backend": BACKENDS, "adapterSelector": ["a", "B", "b", "ab", "dxgi-luid-0000000000001234"],
    "refreshMilliHz": [29970, 30000, 60000, 144000], "scaleFactor": [1.25, 1.2504, 1.2505],
    "inputToPresentP95Ms": [5.0, 5.025, 5.05, None], "inputToPresentP99Ms": [6.0, 6.05, 6.1, None],
    "maxFramesInFlight": [1, 2, 3, None], "localBudgetBytes": [0, 1000, 2000, None],
    "localUsagePeakBytes": [500, 1000, 1010, None],
    "processPrivateObservedMaxBytes": [0, 8388607, 8388608, 16777216],
    "processWorkingSetObservedMaxBytes": [0, 8388607, 8388608], "cpuActiveP95Ms": [6.0, 6.025, -0.5],
    "cpuActiveP99Ms": [7.0, 7.05], "cpuActiveMaxMs": [8.0, 8.125], "resizeTransitionMaxMs": [50.0, 50.125, -1.0],
    "sceneTransitionMaxMs": [60.0, 60.125], "firstFrameMs": [100, 101], "coldStartMs": [500, 501],
    "contaminatedBlocks": [0, 0, 1],
}
CAPABILITIES = ["gpuTimestamps", "inputLatency", "videoMemoryBudget", "processMemory"]


def put(record, key, value):
    if value is None:
        record.pop(key, None)
    else:
        record[key] = value


def change_scene_field(rng, r):
    key = rng.choice(sorted(SCENE_CHOICES))
    put(rng.choice(r["scenes"]), key, rng.choice(SCENE_CHOICES[key]))


def change_report_field(rng, r):
    key = rng.choice(sorted(REPORT_CHOICES))
    put(r, key, rng.choice(REPORT_CHOICES[key]))


def change_capability(rng, r):
    r["measurementCapabilities"][rng.choice(CAPABILITIES)] = rng.random() < 0.5


def change_power(rng, r):
    r["environment"] = {rng.choice(["onBatteryObserved", "powerSaverObserved"]): True} if rng.random() < 0.5 else {}


def make_slow(rng, r):
    r["scenes"][0]["p99FrameMs"] = 101.0


def drop_gameplay(rng, r):
    r["scenes"][0]["name"] = "hubUi"


# Weighted: most changes touch one metric, so later keys get to decide.
CHANGES = [change_scene_field] * 6 + [change_report_field] * 6 + [change_capability, change_power, make_slow,
                                                                   drop_gameplay]


def random_report(rng):
    r = base_report()
    for s in r["scenes"]:
        for key, choices in SCENE_CHOICES.items():
            put(s, key, rng.choice(choices))
    for key, choices in REPORT_CHOICES.items():
        put(r, key, rng.choice(choices))
    r["measurementCapabilities"] = {k: rng.random() < 0.85 for k in CAPABILITIES}
    if rng.random() < 0.15:
        change_power(rng, r)
    if rng.random() < 0.1:
        make_slow(rng, r)
    elif rng.random() < 0.15:
        drop_gameplay(rng, r)
    return r


def variant(rng, template):
    """A copy of the set's template with up to three changes: reports that
    tie on most keys, so that every key gets its turn."""
    r = json.loads(json.dumps(template))
    for _ in range(rng.randrange(0, 4)):
        rng.choice(CHANGES)(rng, r)
    return r, label(r)


LATE_FIELDS = ["maxFramesInFlight", "localBudgetBytes", "localUsagePeakBytes", "processPrivateObservedMaxBytes",
               "processWorkingSetObservedMaxBytes", "resizeTransitionMaxMs", "sceneTransitionMaxMs", "firstFrameMs",
               "coldStartMs", "contaminatedBlocks", "inputToPresentP95Ms", "inputToPresentP99Ms", "cpuActiveP95Ms"]
LATE_SCENE_FIELDS = ["p99FrameMs", "gpuP95Ms", "gpuP99Ms", "gpuMaxMs", "skippedFrames", "confidence"]


def late_variant(rng, template):
    """One change to a key late in the chain: every earlier key ties."""
    r = json.loads(json.dumps(template))
    if rng.random() < 0.7:
        key = rng.choice(LATE_FIELDS)
        put(r, key, rng.choice(REPORT_CHOICES[key]))
    else:
        key = rng.choice(LATE_SCENE_FIELDS)
        scene = r["scenes"][0] if key != "p99FrameMs" else rng.choice(r["scenes"][1:])
        put(scene, key, rng.choice(SCENE_CHOICES[key]))
    return r, label(r)


def faster_variant(rng, template):
    """Qualified reports faster than the best one on the gameplay average, and
    slightly worse within the tolerance: key 4 decides among them."""
    r = json.loads(json.dumps(template))
    g = r["scenes"][0]
    g["averagePresentIntervalMs"] = rng.choice([16.6, 8.0, 8.01, 7.9, 7.5])
    g["p99FrameMs"] = rng.choice([10.01, 10.04, 10.5])
    return r, label(r)


def quiet_template(rng):
    """A qualified report whose late fields are drawn once."""
    r = base_report()
    for s in r["scenes"]:
        s["gpuSamples"], s["gpuP95Ms"], s["gpuP99Ms"], s["gpuMaxMs"] = 100, 3.0, 4.0, 5.0
        s["p99FrameMs"] = s["p99PresentIntervalMs"] = 10.01
    for key in LATE_FIELDS:
        put(r, key, rng.choice([v for v in REPORT_CHOICES[key] if v is not None]))
    r["measurementCapabilities"] = {k: True for k in CAPABILITIES}
    return r


def label(r):
    g = gameplay(r)
    limits = not (g is not None and g["p99FrameMs"] > 100)
    qualified = limits and g is not None and capped_confidence(r) >= 0.68
    return {"limits": limits, "qualified": qualified, "eligible": limits}


def cycle_reports():
    """A before C by the gameplay block, C before B and B before A by the
    worst suboptimal ratio; none qualified, so keys 1 to 4 tie."""
    reports = []
    for name, gameplay_p99, hub_suboptimal, has_gameplay in (("A", 10.0, 10, True), ("B", 10.0, 6, False),
                                                             ("C", 20.0, 2, True)):
        r = base_report()
        r["adapterSelector"] = name
        for s in r["scenes"]:
            s["confidence"] = 0.5
        r["scenes"][0]["p99FrameMs"] = gameplay_p99
        r["scenes"][0]["p99PresentIntervalMs"] = gameplay_p99
        r["scenes"][1]["suboptimalFrames"] = hub_suboptimal
        if not has_gameplay:
            r["scenes"][0]["name"] = "churnTransition"
        reports.append((r, label(r)))
    return reports


def judge_set(name, pairs, rng, excluded):
    reports = [r for r, _ in pairs]
    labels = {id(r): lab for r, lab in pairs}
    index = {id(r): i for i, r in enumerate(reports)}
    ctx = context(reports, labels)
    before = lambda a, b: compare(a, b, ctx, True, labels) < 0
    best_first = [index[id(r)] for r in merge_sort(reports, before)]
    # The cycle's sets keep one tier, so that the tier order compares the reports.
    tiers = [2] * len(reports) if name.startswith("cycle") else [rng.choice([0, 1, 2, 3]) for _ in reports]

    def tier_before(i, j):
        if tiers[i] != tiers[j]:
            return tiers[i] < tiers[j]
        return tiers[i] >= 2 and before(reports[i], reports[j])

    tier_order = merge_sort(list(range(len(reports))), tier_before)
    attempts = []
    for i, r in enumerate(reports):
        backend = rng.choice(BACKENDS + ["DX12"])
        attempts.append({"backend": backend, "report": r, "index": i})
        if rng.random() < 0.2:
            attempts.append({"backend": rng.choice(BACKENDS), "report": None, "index": None})
    return {
        "name": name,
        "reports": reports,
        "labels": [labels[id(r)] for r in reports],
        "context": {k: (index[id(v)] if v is not None else None) if k == "reference" else v for k, v in ctx.items()},
        "bestFirst": best_first,
        "tiers": tiers,
        "tierOrder": tier_order,
        "attemptBackends": [a["backend"] for a in attempts],
        "attemptReports": [a["index"] for a in attempts],
        "excluded": sorted(excluded),
        "selectQualified": select_best(attempts, excluded, True, labels),
        "selectEligible": select_best(attempts, excluded, False, labels),
    }

# ---------------------------------------------------------------- other orderings


def selector_bytes(s): return s.encode()


def total_order_key(bits):
    signed = bits - 2 ** 64 if bits >= 2 ** 63 else bits
    return signed ^ (2 ** 63 - 1) if signed < 0 else signed


def double_bits(x): return struct.unpack("<Q", struct.pack("<d", x))[0]


def orderings(rng):
    out = []
    selectors = ["a", "B", "b", "ab", "a:1", "A", ""]
    for n in range(40):
        cands = [[rng.randrange(10), rng.choice(selectors)] for _ in range(rng.randrange(0, 12))]
        by_rank = merge_sort(list(range(len(cands))), lambda i, j: (RANK[BACKENDS[cands[i][0]]], selector_bytes(
            cands[i][1])) < (RANK[BACKENDS[cands[j][0]]], selector_bytes(cands[j][1])))
        preferred = rng.choice([None, "gl", "vulkan", "DX12", "native-skia-gpu"])
        attempts = [[rng.choice(BACKENDS), rng.choice(selectors)] for _ in range(rng.randrange(0, 12))]

        def attempt_before(i, j):
            a, b = attempts[i], attempts[j]
            pa, pb = preferred is not None and a[0] == preferred, preferred is not None and b[0] == preferred
            if pa != pb:
                return pa
            if RANK[a[0]] != RANK[b[0]]:
                return RANK[a[0]] < RANK[b[0]]
            return selector_bytes(a[1]) < selector_bytes(b[1])

        specials = [0.0, -0.0, math.inf, -math.inf, 0.5, 0.7, -1.5, 1e-300]
        bits = [double_bits(rng.choice(specials)) for _ in range(rng.randrange(0, 9))]
        bits += rng.sample([0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0xFFF0000000000001],
                           rng.randrange(0, 3))
        rng.shuffle(bits)
        keys = [[rng.randrange(10), rng.choice([None, "a", "B", "ab"])] for _ in range(rng.randrange(0, 10))]
        key_order = merge_sort(list(range(len(keys))), lambda i, j: (keys[i][0], keys[i][1] is not None, selector_bytes(
            keys[i][1] or "")) < (keys[j][0], keys[j][1] is not None, selector_bytes(keys[j][1] or "")))
        out.append({
            "candidates": cands, "rankOrder": by_rank,
            "preferred": preferred, "attempts": attempts,
            "preferredOrder": merge_sort(list(range(len(attempts))), attempt_before),
            "bits": bits, "bitsOrder": merge_sort(list(range(len(bits))),
                                                  lambda i, j: total_order_key(bits[i]) < total_order_key(bits[j])),
            "keys": keys, "keyOrder": key_order,
        })
    return out

# ---------------------------------------------------------------- device-binding keys


def binding_keys():
    cases = [("PCI\\VEN_10DE&DEV_2484\\4&1A2B", "31.0.15.3623", "NVIDIA GeForce RTX 3070"),
             ("pci\\ven_10de&dev_2484\\4&1a2b", "31.0.15.3623", "NVIDIA GeForce RTX 3070"),
             ("PCI\\VEN_8086\\Ärger-Ω", "..7", "Intel® UHD"),
             ("pci\\ven_8086\\ärger-ω", "1", "x")]
    return [{"deviceInstance": d, "driverVersion": v, "hardware": h,
             "deviceKey": hashlib.sha256(d.encode().translate(bytes.maketrans(
                 b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz"))).hexdigest(),
             "contextKey": hashlib.sha256(v.encode() + b"\n" + h.encode()).hexdigest()} for d, v, h in cases]

# ---------------------------------------------------------------- robust windows and repeat tiers
#
# The representative of each measurement group (ten steps), the reference
# conditions of the representatives and the tier of each candidate. The
# judgements of one report are computed here from the report rules; whether a
# report keeps the contract is fixed by construction (a base that keeps it and
# named breaks), and the C++ test checks every label before it compares.

MAX_U64 = 2 ** 64 - 1
SCENE_NAMES = ("gameplay", "hubUi", "churnTransition")


def scale_thousandths(x):
    if math.isnan(x) or math.isinf(x):
        return MAX_U64
    q = x / 0.001
    if q < 0:
        return 0
    whole = math.floor(q)
    if q - whole >= 0.5:
        whole += 1
    return min(whole, MAX_U64)


def conditions(r):
    return (r["workloadSuiteVersion"], r["targetWidth"], r["targetHeight"], scale_thousandths(r["scaleFactor"]),
            r["refreshMilliHz"])


def le_all(pairs):
    return all(a <= b for a, b in pairs)  # a NaN fails


def scene_sub_ratio(s):
    return s["suboptimalFrames"] / max(s["presentedFrames"], 1)


def run_integrity(r):
    return (r["success"] and r.get("failureCategory") != "device-or-renderer" and r["hardwareAdapter"]
            and r["renderPathIntegrityPassed"] and not r.get("unsupportedFeatures") and not r.get("omittedSceneElements")
            and r["transitionFailures"] == 0 and r["resizeTransitions"] != 0 and len(r["scenes"]) == 3
            and all(s["presentedFrames"] != 0 for s in r["scenes"]))


def meets_frame_limits(r):
    if not run_integrity(r):
        return False
    budget = 33.333333333333336
    for s in r["scenes"]:
        if s["name"] == "gameplay":
            if not (s["presentedFrames"] >= 12 and le_all([
                    (s["averageFrameMs"], budget), (s["averagePresentIntervalMs"], budget), (s["p95FrameMs"], 50),
                    (s["p95PresentIntervalMs"], 50), (s["p99FrameMs"], 100), (s["p99PresentIntervalMs"], 100)])):
                return False
        if not le_all([(s["maxFrameMs"], 250), (s["maxPresentIntervalMs"], 250), (scene_sub_ratio(s), 0.1)]):
            return False
    if not all(r[k] > 0 for k in ("p95FrameMs", "p99FrameMs", "p95PresentIntervalMs", "p99PresentIntervalMs")):
        return False
    return (r["maxFrameMs"] <= 250 and r["presentedFrames"] >= 12 and r["elapsedMs"] != 0
            and r["suboptimalFrames"] / max(r["presentedFrames"], 1) <= 0.1)


def is_qualified(r):
    g = gameplay(r)
    return meets_frame_limits(r) and capped_confidence(r) >= 0.68 and g is not None and g["cleanBlocks"] >= 2


def has_renderer_defect(r):
    if r.get("failureCategory") == "device-or-renderer":
        return True
    if r.get("unsupportedFeatures") or r.get("omittedSceneElements") or r["transitionFailures"] > 0:
        return True
    if r.get("failureCategory") == "incomplete":
        return False
    if r["success"] and r["hardwareAdapter"]:
        return not r["renderPathIntegrityPassed"]
    return True


def structurally_complete(r):
    return run_integrity(r)  # the same ten facts


def scene_meets_frame_limits(s):
    # Every scene of the corpus is a valid one apart from its confidence.
    return (0 <= s["confidence"] <= 1 and s["cleanBlocks"] >= 2 and s["contaminatedBlocks"] <= 1
            and s["presentedFrames"] >= 12 and le_all([
                (s["averageFrameMs"], 33.333333333333336), (s["p95FrameMs"], 50), (s["p99FrameMs"], 100),
                (s["maxFrameMs"], 250), (s["averagePresentIntervalMs"], 33.333333333333336),
                (s["p95PresentIntervalMs"], 50), (s["p99PresentIntervalMs"], 100), (s["maxPresentIntervalMs"], 250)])
            and scene_sub_ratio(s) <= 0.1)


def incomplete_but_playable(r):
    if (r["success"] or r.get("failureCategory") != "incomplete" or not r["hardwareAdapter"]
            or r["adapterKind"] == "cpu" or r["environment"].get("foregroundChanged")
            or r.get("unsupportedFeatures") or r.get("omittedSceneElements") or r["transitionFailures"] != 0
            or r["targetWidth"] == 0 or r["targetHeight"] == 0 or not r["scaleFactor"] > 0
            or len(r["scenes"]) != 3 or sorted(s["name"] for s in r["scenes"]) != sorted(SCENE_NAMES)):
        return False
    return scene_meets_frame_limits(gameplay(r))


def window_labels(r):
    limits = meets_frame_limits(r)
    return {"contract": r["_contract"], "limits": limits, "qualified": is_qualified(r), "eligible": limits,
            "defect": has_renderer_defect(r), "complete": structurally_complete(r),
            "playable": incomplete_but_playable(r)}


def robust_window(group):
    """The position in the group of the attempt the representative copies,
    its outcome and its gameplay confidence (None without a gameplay scene)."""
    def result(k, outcome, confidence=None):
        r = group[k].get("report")
        g = gameplay(r) if r is not None else None
        return k, outcome, (confidence if confidence is not None else g["confidence"]) if g is not None else None

    windows = [k for k, a in enumerate(group) if a["backend"] in RANK and a.get("report") is not None
               and a["report"]["_contract"]]
    if not windows:
        return result(len(group) - 1, group[-1]["outcome"])
    rep = lambda k: group[k]["report"]
    for k in windows:
        if has_renderer_defect(rep(k)):
            return result(k, group[k]["outcome"])
    successes = [k for k in windows if rep(k)["success"]]
    if successes:
        last = conditions(rep(successes[-1]))
        windows = [k for k in windows if not rep(k)["success"] or conditions(rep(k)) == last]
    if any(structurally_complete(rep(k)) for k in windows):
        windows = [k for k in windows
                   if rep(k).get("failureCategory") != "incomplete" or structurally_complete(rep(k))]
    if any(is_qualified(rep(k)) for k in windows):
        def spared(r):
            g = gameplay(r)
            return (r.get("failureCategory") != "incomplete" and r["scenes"] and g is not None
                    and g["contaminatedBlocks"] == 0 and g["cleanBlocks"] >= 2)
        windows = [k for k in windows if is_qualified(rep(k)) or spared(rep(k))]
    if all(rep(k).get("failureCategory") == "incomplete" for k in windows) and any(
            incomplete_but_playable(rep(k)) for k in windows):
        windows = [k for k in windows if incomplete_but_playable(rep(k))]
    reports = [rep(k) for k in windows]
    labels = {id(r): window_labels(r) for r in reports}
    ctx = context(reports, labels)
    ordered = merge_sort(windows, lambda i, j: compare(rep(i), rep(j), ctx, True, labels) < 0)
    n = len(ordered)
    chosen = ordered[n // 2]
    caps_sorted = sorted((capped_confidence(rep(k)) for k in ordered),
                         key=lambda x: total_order_key(double_bits(x)))
    median = caps_sorted[n // 2]
    outcome = "robust-window" if n >= 2 else group[chosen]["outcome"]
    g = gameplay(rep(chosen))
    if g is None:
        return chosen, outcome, None
    own = g["confidence"]
    smaller = own if math.isnan(own) else median if math.isnan(median) else min(own, median)
    return chosen, outcome, own if math.isnan(smaller) else smaller


def reference_of(measured):
    counts = {}
    for a in measured:
        r = a.get("report")
        if r is not None and r["success"] and r["hardwareAdapter"]:
            c = conditions(r)
            counts[c] = counts.get(c, 0) + 1
    if not counts:
        return None
    return max(counts, key=lambda c: (counts[c], c))


def measured_tiers(candidates, baseline, measured, reference):
    out = []
    for i, c in enumerate(candidates):
        name = BACKENDS[c["backend"]]
        count = sum(1 for a in baseline if a["backend"] == name and a["adapterSelector"] == c["selector"]
                    and a["sampleCount"] == 1)
        if count >= 2:
            continue
        found = next((m for m, a in enumerate(measured) if a["backend"] == name
                      and a["adapterSelector"] == c["selector"]), None)
        if found is None or measured[found].get("report") is None:
            out.append({"candidate": i, "tier": count, "measured": None})
            continue
        r = measured[found]["report"]
        incomplete = r.get("failureCategory") == "incomplete"
        if (r.get("failureCategory") == "device-or-renderer" or (r.get("unsupportedFeatures") or 0) > 0
                or (r.get("omittedSceneElements") or 0) > 0 or r["transitionFailures"] > 0
                or (not incomplete and not (r["success"] and r["hardwareAdapter"]
                                            and r["renderPathIntegrityPassed"]))):
            continue
        g = gameplay(r)
        if reference is not None and conditions(r) != reference:
            tier = 1
        elif (incomplete or not r["scenes"] or g is None or g["contaminatedBlocks"] > 0 or g["cleanBlocks"] < 2
              or not capped_confidence(r) >= 0.82):
            tier = 2
        elif meets_frame_limits(r):
            tier = 3
        else:
            continue
        out.append({"candidate": i, "tier": tier, "measured": found})
    return out


# Windows are drawn from one template per group so that many tie on the ranking.
WINDOW_CONFIDENCES = [0.9, 0.9, 0.95, 0.82, 0.81, 0.7, 0.68, 0.5, math.nan]
WINDOW_SCALES = [1.25, 1.25, 1.25, 1.2504, 1.2505, 1.5, 1.0]


def window_report(rng, template, backend, selector):
    r = json.loads(json.dumps(template))
    r["backend"], r["adapterSelector"], r["_contract"] = backend, selector, True
    g = r["scenes"][0]
    if rng.random() < 0.6:
        g["confidence"] = rng.choice(WINDOW_CONFIDENCES)
    if rng.random() < 0.4:
        r["scaleFactor"] = rng.choice(WINDOW_SCALES)
    if rng.random() < 0.1:
        r["refreshMilliHz"] = 144000
    if rng.random() < 0.4:
        g["p99FrameMs"] = rng.choice([24.0, 25.0, 26.0])
    if rng.random() < 0.15:
        r["environment"] = {rng.choice(["onBatteryObserved", "powerSaverObserved"]): True}
    roll = rng.random()
    if roll < 0.25:
        r["success"], r["failureCategory"], r["failureDetail"] = False, "incomplete", "time"
        if rng.random() < 0.2:
            r["environment"]["foregroundChanged"] = True
    elif roll < 0.3:
        r["success"], r["failureCategory"], r["failureDetail"] = False, "device-or-renderer", "device lost"
    roll = rng.random()
    if roll < 0.15:
        g["cleanBlocks"], g["contaminatedBlocks"] = 2, 1
    elif roll < 0.25:
        g["cleanBlocks"] = 1
    roll = rng.random()
    if roll < 0.06:
        g["p99FrameMs"], g["maxFrameMs"] = 101.0, 120.0
    elif roll < 0.1:
        r["renderPathIntegrityPassed"] = False
    elif roll < 0.13:
        r["transitionFailures"] = 1
    elif roll < 0.18:
        r["resizeTransitions"] = 0
    elif roll < 0.21:
        r["scenes"][0]["name"], r["scenes"][1]["name"] = "hubUi", "gameplay"
    # Breaks of the contract: such an attempt is no window.
    roll = rng.random()
    if roll < 0.05:
        r["schemaVersion"], r["_contract"] = 1, False
    elif roll < 0.09:
        r["sampleCount"], r["_contract"] = 2, False
    if any(math.isnan(s["confidence"]) for s in r["scenes"]):
        r["_contract"] = False
    return r


def window_template(rng):
    r = base_report()
    r["environment"] = {}
    r["measurementCapabilities"] = {k: rng.random() < 0.8 for k in CAPABILITIES}
    for s in r["scenes"]:
        s["confidence"] = rng.choice(WINDOW_CONFIDENCES[:-1])
    return r


def window_case(rng, n):
    pool = [(b, s) for b in ("dx12", "vulkan", "gl", "dx11") for s in ("gpu-a", "gpu-b")]
    chosen = rng.sample(pool, rng.randrange(1, 5))
    template = window_template(rng)
    candidates, baseline, groups = [], [], []
    for backend, selector in chosen:
        candidates.append({"backend": BACKENDS.index(backend), "selector": selector})
        for _ in range(rng.choice([0, 0, 1, 1, 2])):
            baseline.append({"backend": backend, "adapterSelector": selector, "sampleCount": 1})
        if rng.random() < 0.15:
            baseline.append({"backend": backend, "adapterSelector": selector, "sampleCount": 2})
        if rng.random() < 0.1:
            continue  # never measured
        group_backend = backend if rng.random() < 0.95 else "DX12"
        group = []
        for k in range(rng.randrange(1, 6)):
            attempt = {"backend": group_backend, "adapterSelector": selector, "adapterKind": "discrete",
                       "sampleCount": 1, "outcome": "w%d" % k}
            if rng.random() < 0.9:
                attempt["report"] = window_report(rng, template, backend, selector)
            group.append(attempt)
        groups.append(group)
    measured, representatives = [], []
    for group in groups:
        k, outcome, confidence = robust_window(group)
        representatives.append({"attempt": k, "outcome": outcome, "gameplayConfidence": confidence})
        copy = dict(group[k])
        if copy.get("report") is not None and confidence is not None:
            copy["report"] = json.loads(json.dumps(copy["report"]))
            gameplay(copy["report"])["confidence"] = confidence
        copy["outcome"] = outcome
        measured.append(copy)
    reference = reference_of(measured)
    return {
        "name": "windows-%d" % n,
        "candidates": candidates,
        "baseline": baseline,
        "groups": groups,
        "representatives": representatives,
        "reference": list(reference) if reference is not None else None,
        "tiers": measured_tiers(candidates, baseline, measured, reference),
    }


def real_text(x):
    """Reals the C++ side reads back bit for bit; JSON has no NaN."""
    return "nan" if math.isnan(x) else repr(x)


def encode_window_case(case):
    def attempt(a):
        out = {k: v for k, v in a.items() if k != "report"}
        out["report"], out["sceneConfidences"], out["labels"] = None, [], None
        r = a.get("report")
        if r is not None:
            body = {k: v for k, v in r.items() if not k.startswith("_")}
            body["scenes"] = [dict(s, confidence=0.0) for s in r["scenes"]]
            out["report"] = body
            out["sceneConfidences"] = [real_text(s["confidence"]) for s in r["scenes"]]
            out["labels"] = window_labels(r)
        return out

    case = dict(case)
    case["groups"] = [[attempt(a) for a in g] for g in case["groups"]]
    case["representatives"] = [dict(r, gameplayConfidence=None if r["gameplayConfidence"] is None else real_text(
        r["gameplayConfidence"])) for r in case["representatives"]]
    return case


def window_cases(rng):
    return [encode_window_case(window_case(rng, n)) for n in range(400)]

# ---------------------------------------------------------------- output


def main():
    rng = random.Random(20240611)
    sets = []
    for n in range(300):
        size = rng.choice([0, 1, 2, 3, 5, 8, 12])
        if n % 3 == 0:
            pairs = [(r, label(r)) for r in (random_report(rng) for _ in range(size))]
        else:
            template = random_report(rng)
            pairs = [variant(rng, template) for _ in range(size)]
        excluded = set(rng.sample(range(10), rng.choice([0, 0, 1, 3])))
        sets.append(judge_set("random-%d" % n, pairs, rng, excluded))
    for n in range(60):
        template = quiet_template(rng)
        sets.append(judge_set("late-%d" % n, [late_variant(rng, template) for _ in range(6)], rng, set()))
    for n in range(30):
        template = quiet_template(rng)
        sets.append(judge_set("faster-%d" % n, [faster_variant(rng, template) for _ in range(6)], rng, set()))
    cycle = cycle_reports()
    for order in ([0, 1, 2], [0, 2, 1], [1, 0, 2], [1, 2, 0], [2, 0, 1], [2, 1, 0]):
        sets.append(judge_set("cycle-" + "".join("ABC"[i] for i in order), [cycle[i] for i in order], rng, set()))
    template = random_report(rng)
    sets.append(judge_set("large-322", [variant(rng, template) for _ in range(322)], rng, set()))
    document = {"sets": sets, "orderings": orderings(rng), "bindings": binding_keys()}
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
    for b in document["bindings"]:
        print(b["deviceKey"], b["contextKey"])
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            json.dump({"cases": window_cases(rng)}, f, allow_nan=False, separators=(",", ":"))


if __name__ == "__main__":
    main()
