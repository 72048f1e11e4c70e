#!/usr/bin/env python3
"""Prints one table of the benchmark figures from the JSON files that scripts/run-benchmarks writes."""
import json
import os
import re
import sys

out = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench-results"


def load(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return None, []
    with open(path) as f:
        data = json.load(f)
    return data.get("context", {}), data.get("benchmarks", [])


def pick(benches, pattern, field="real_time"):
    """Median (or only) value of `field` over the runs whose name matches the regex."""
    rx = re.compile(pattern)
    vals = [b for b in benches if rx.search(b.get("run_name", b["name"])) and not b.get("error_occurred")]
    med = [b for b in vals if b.get("aggregate_name") == "median"]
    if med:
        vals = med
    else:
        vals = [b for b in vals if b.get("run_type") != "aggregate"]
    if not vals:
        return None
    xs = sorted(v[field] if field in v else v.get("counters", {}).get(field) for v in vals)
    xs = [x for x in xs if x is not None]
    return xs[len(xs) // 2] if xs else None


def skipped(benches, pattern):
    """Why the runs whose name matches the regex were skipped (their first error message), or None."""
    rx = re.compile(pattern)
    for b in benches:
        if rx.search(b.get("run_name", b["name"])) and b.get("error_occurred"):
            return b.get("error_message", "skipped")
    return None


def fmt(x, spec=".3g"):
    return "-" if x is None else format(x, spec)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


rows = []
ctx, b = load("tensor")
cores = os.cpu_count()
if ctx:
    cores = ctx.get("num_cpus", cores)
t1 = pick(b, r"BM_TensorClosedForm/1/")
tall = [x for x in b if x["name"].startswith("BM_TensorClosedForm/") and not x["name"].startswith("BM_TensorClosedForm/1/")]
tall_v = pick(tall, r".") if tall else None
sp = ratio(t1, tall_v)
rows.append(("tensor 64x64x8, closed form: speed-up 1 -> all threads", fmt(sp), f"goal >= {0.7 * cores:.1f}"))
rows.append(("tensor transform / 9 bare FFTW transforms (planned once)",
             fmt(ratio(pick(b, r"BM_TransformTensor"), pick(b, r"BM_BareFftwNineTransforms"))), "goal <= 1.3"))
# TENSOR_CREATE of one material on large grids, counted in bare complex FFTW forward + backward pairs
# of the doubled grid, beside the direct way (every displacement on its own, as before the symmetry).
for g, gname in ((0, "800x200x1"), (1, "128x128x16")):
    for th, label in ((1, "1 thread"), (0, "all threads")):
        pair = pick(b, rf"BM_BareComplexFftPair/{g}/{th}/")
        t = pick(b, rf"BM_TensorCreate/{g}/{th}/")
        d = pick(b, rf"BM_TensorCreateDirect/{g}/{th}/")
        direct = f" (direct way {fmt(d / 1000)} s, {fmt(ratio(d, pair), '.0f')})" if d is not None else ""
        rows.append((f"TENSOR_CREATE 0 {gname}, {label}: s, bare FFTW pairs",
                     f"{fmt(None if t is None else t / 1000)} s, {fmt(ratio(t, pair), '.0f')}{direct}",
                     "goal <= 2000 pairs" if g == 0 else ""))
for th, label in ((1, "1 thread"), (0, "all threads")):
    t = pick(b, rf"BM_DipoleSum/0/{th}/")
    d = pick(b, rf"BM_DipoleSumDirect/0/{th}/")
    rows.append((f"dipole-sum tensor 800x200x1, 2x2x2 sub-cells, R0 3 cells, {label}: s (direct way s)",
                 f"{fmt(None if t is None else t / 1000)} ({fmt(None if d is None else d / 1000)})", ""))

ctx, b = load("fields")
sizes = (("10k cells, 100x100x1", 0), ("40k cells, 200x200x1", 1), ("160k cells, 400x400x1", 2),
         ("640k cells, 800x800x1", 3), ("64x64x16", 4))
for label, g in sizes:
    f1, fa = pick(b, rf"BM_Field/{g}/1/"), pick(b, rf"BM_Field/{g}/0/")
    p1, pa = pick(b, rf"BM_BarePair/{g}/1/"), pick(b, rf"BM_BarePair/{g}/0/")
    rows.append((f"field {label}: ms per evaluation, 1 / all threads",
                 f"{fmt(f1)} / {fmt(fa)}", ""))
    rows.append((f"field {label} / bare c2c pair of the doubled grid, 1 / all threads",
                 f"{fmt(ratio(f1, p1))} / {fmt(ratio(fa, pa))}", "goal <= 1.5"))
    q1, qa = pick(b, rf"BM_BarePairEstimate/{g}/1/"), pick(b, rf"BM_BarePairEstimate/{g}/0/")
    rows.append((f"field {label} / the same pair planned like the field (FFTW_ESTIMATE), 1 / all threads",
                 f"{fmt(ratio(f1, q1))} / {fmt(ratio(fa, qa))}", ""))
    rows.append((f"field {label}: speed-up 1 -> all threads (bare pair)",
                 f"{fmt(ratio(f1, fa))} ({fmt(ratio(p1, pa))})", "goal >= 5 at 160k" if g == 2 else ""))
    s1, sa = pick(b, rf"BM_Step/{g}/1/"), pick(b, rf"BM_Step/{g}/0/")
    e1 = pick(b, rf"BM_Exec/{g}/1/", "items_per_second")
    ea = pick(b, rf"BM_Exec/{g}/0/", "items_per_second")
    rows.append((f"Runge-Kutta step {label} / 4 fields, 1 / all threads",
                 f"{fmt(ratio(s1, 4 * f1 if f1 else None))} / {fmt(ratio(sa, 4 * fa if fa else None))}",
                 "goal <= 1.15"))
    rows.append((f"EXEC step (trace every step) {label} / 4 fields, 1 / all threads",
                 f"{fmt(ratio(1e3 / e1 if e1 else None, 4 * f1 if f1 else None))} / "
                 f"{fmt(ratio(1e3 / ea if ea else None, 4 * fa if fa else None))}", "goal <= 1.15"))
for th, label in ((1, "1 thread"), (0, "all threads")):
    rows.append((f"direct sum / FFT field at 300 cells, {label}",
                 fmt(ratio(pick(b, rf"BM_DirectSum_300cells/{th}$"), pick(b, rf"BM_CalcFieldsFft_300cells/{th}$"))), ""))

# Whole runs beside busy processes (bench/busy.cpp): settings 0 default, 1 one thread, 2 the counts fixed
# at every core, 3 the build named by NAVEK_BENCH_BEFORE; loads 0 idle, 1 one busy process per two cores,
# 2 one per core.
ctx, b = load("busy")
for w, name in enumerate(("EXEC 10k cells", "RELAX (Runge-Kutta) 10k cells", "TENSOR_CREATE 800x200x1",
                          "SOLVE_MATRIX 1000 cells", "SOLVE_MATRIX_AR sparse 2000 cells")):
    t = {(load_, st): pick(b, rf"BM_Busy/{w}/{load_}/{st}/") for load_ in (0, 1, 2) for st in (0, 1, 2, 3)}
    sec = lambda x: fmt(None if x is None else x / 1000)
    before = t[(0, 3)]
    rows.append((f"{name}, idle: s default / 1 thread / counts fixed at every core" +
                 (" / before" if before is not None else ""),
                 f"{sec(t[(0, 0)])} / {sec(t[(0, 1)])} / {sec(t[(0, 2)])}" +
                 (f" / {sec(before)}" if before is not None else ""), ""))
    kept = ratio(before if before is not None else t[(0, 2)], t[(0, 0)])
    rows.append((f"{name}, idle: speed kept, default / " + ("before" if before is not None else "fixed at every core"),
                 fmt(kept), "goal >= 0.9"))
    for load_, label in ((1, "one busy process per two cores"), (2, "one busy process per core")):
        rows.append((f"{name}, beside {label}: default / 1 thread (s)",
                     f"{fmt(ratio(t[(load_, 0)], t[(load_, 1)]))} ({sec(t[(load_, 0)])} / {sec(t[(load_, 1)])})",
                     "goal <= 1"))

# The same runs inside a control group with a CPU quota of one and of two processors (BM_Quota): settings
# 0 default, 1 one thread, 3 the build named by NAVEK_BENCH_BEFORE.
why = skipped(b, r"BM_Quota/")
if why is not None and pick(b, r"BM_Quota/") is None:
    rows.append(("whole runs inside a CPU quota: rows missing", why, ""))
else:
    for w, name in enumerate(("EXEC 10k cells", "RELAX (Runge-Kutta) 10k cells", "TENSOR_CREATE 800x200x1",
                              "SOLVE_MATRIX 1000 cells", "SOLVE_MATRIX_AR sparse 2000 cells")):
        for q in (1, 2):
            t = {st: pick(b, rf"BM_Quota/{w}/{q}/{st}/") for st in (0, 1, 3)}
            sec = lambda x: fmt(None if x is None else x / 1000)
            before = f", before {sec(t[3])}" if t[3] is not None else ""
            rows.append((f"{name}, CPU quota of {q} processor{'s' if q > 1 else ''}: default / 1 thread (s)",
                         f"{fmt(ratio(t[0], t[1]))} ({sec(t[0])} / {sec(t[1])}{before})",
                         "goal <= 1" if q == 1 else "goal <= 0.9"))

for name, bm, what in (("relax", "BM_RelaxRk4_64x64x4", "Runge-Kutta relaxation"), ("exec", "BM_Exec_64x64x4", "EXEC")):
    ctx, b = load(name)
    for th, label in ((0, "all threads"), (1, "1 thread")):
        cs = pick(b, rf"{bm}/{th}/", "cells_x_steps_per_s")
        share = pick(b, rf"{bm}/{th}/", "field_share")
        steps = pick(b, rf"{bm}/{th}/", "steps_per_s")
        rows.append((f"{what} 64x64x4, {label}: steps/s, cells x steps/s, share in field",
                     f"{fmt(steps)}, {fmt(cs, '.3e')}, {fmt(share, '.0%') if share is not None else '-'}", ""))

ctx, b = load("mode_projection")
for th, label in ((0, "all threads"), (1, "1 thread")):
    plain = pick(b, rf"BM_Fm/{th}/", "steps_per_s")
    for nn in (10, 100):
        rows.append((f"VEC3 run / EXEC run, 64x64x4, a frame per step, {nn} modes, {label} (step rates)",
                     fmt(ratio(pick(b, rf"BM_Fm3/{th}/{nn}/", "steps_per_s"), plain)), ""))
rows.append(("projection of a frame on 100 modes, 16384 cells: speed-up 1 -> 4 threads",
             fmt(ratio(pick(b, r"BM_Projection/1/"), pick(b, r"BM_Projection/4/"))), ""))

ctx, b = load("eigen_dense")
for n in (500, 1000, 2000):
    sm = pick(b, rf"BM_SolveMatrix/{n}/")
    bare = pick(b, rf"BM_BareDgeevx/{n}/")
    mem = pick(b, rf"BM_SolveMatrix/{n}/", "peak_MB")
    goal = "goal <= 1.15" if n == 1000 else ""
    rows.append((f"SOLVE_MATRIX / bare dgeevx, {n} cells (time s, peak MB)",
                 f"{fmt(ratio(sm, bare))} ({fmt(sm)} s, {fmt(mem, '.0f')} MB)", goal))

ctx, b = load("eigen_arnoldi")
for pat, label in ((r"BM_ArnoldiDense/", "dense"), (r"BM_ArnoldiSparse/25/20/", "sparse, cut-off 20 nm"),
                   (r"BM_ArnoldiSparse/25/50/", "sparse, cut-off 50 nm")):
    t = pick(b, pat)
    ops = pick(b, pat, "OPx")
    diff = pick(b, pat, "max_rel_diff")
    rows.append((f"SOLVE_MATRIX_AR {label}, 2000 cells, 10 modes: s, OP*x, max rel. diff to dense",
                 f"{fmt(t)}, {fmt(ops, '.0f')}, {fmt(diff, '.1e')}", ""))
rows.append(("SOLVE_MATRIX on the same 2000 cells: s", fmt(pick(b, r"BM_SolveMatrixSameState")), ""))

ctx, b = load("mode_analysis")
rows.append(("CALC_C, 400 modes of 1600 cells: speed-up 1 -> 4 threads",
             fmt(ratio(pick(b, r"BM_calc_c/1/"), pick(b, r"BM_calc_c/4/"))), ""))
rows.append(("CALC_C, 1 thread: frames rebuilt per mode / frames built once",
             fmt(ratio(pick(b, r"BM_cartesian_forms_frames_per_mode"), pick(b, r"BM_calc_c/1/"))), ""))
rows.append(("phase walk of a mode of 4000 positions: speed-up 1 -> 4 threads",
             fmt(ratio(pick(b, r"BM_find_phase/1/"), pick(b, r"BM_find_phase/4/"))), ""))

w = max(len(r[0]) for r in rows)
print(f"NAVEK benchmarks on {cores} cores")
for label, value, goal in rows:
    print(f"{label:<{w}}  {value:<28} {goal}")
