#!/usr/bin/env python3
"""The figures of the runs perf/run_series.sh saved, with nothing but the standard library.

  perf/series_stats.py spread DIR LABEL...      per label, the coefficient of variation of
                                                every figure over the label's runs, its
                                                distribution, and x11perf's over the rounds
  perf/series_stats.py wall DIR LABEL...        the wall time of the label's runs
  perf/series_stats.py rank COMPARE A... -- B...
                                                every figure a two-sided Mann-Whitney U test
                                                (exact, by enumerating every split) finds
                                                changed at p < 0.05 after Holm's correction,
                                                by 10 % or more, beside what keelson-compare
                                                (the binary COMPARE) marks on the same files

A file's samples of a figure are those of its repeated-run block, else its one figure. The
report is read here on its own, not through the program's reader, so that the check does not
share the code it checks.
"""
import csv
import glob
import itertools
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROW = re.compile(r"^\((\d+), (\d+)\)\t.*\t\s*([0-9.]+)$")
COPY = re.compile(r"^(\w+): ([0-9.]+) MiB/s")


def read_result(path):
    """{figure: [samples]} of one result file; figures named as the repeated block names
    them (FillRect/16x16, CopyToVRAM/copy32, PixelArrays/WritePixelArray, Random/Random)."""
    figures = {}
    block = {}
    group = None
    lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    in_block = False
    for i, line in enumerate(lines):
        if line.startswith("Copy from RAM to VRAM"):
            group = "CopyToVRAM"
        elif line.startswith("Copy from VRAM to RAM"):
            group = "CopyFromVRAM"
        elif re.match(r"^[A-Za-z]+:$", line):
            group = line[:-1]
        if line.startswith("Figure\tMedian\tSpread\tSamples"):
            in_block = True
            continue
        if in_block:
            parts = line.split("\t")
            if len(parts) >= 4 and "/" in parts[0]:
                block[parts[0]] = [float(v) for v in parts[3].split()]
                continue
            in_block = False
        m = COPY.match(line)
        if m and group in ("CopyToVRAM", "CopyFromVRAM"):
            name = m.group(1)
            owner = "PixelArrays" if name.endswith("PixelArray") else group
            figures[owner + "/" + name] = [float(m.group(2))]
            continue
        m = ROW.match(line)
        if m and group:
            figures["%s/%sx%s" % (group, m.group(1), m.group(2))] = [float(m.group(3))]
            continue
        if group == "Random" and i >= 2 and lines[i - 1].startswith("Time (s)"):
            figures["Random/Random"] = [float(line.split()[-1])]
    if block:
        return block
    return figures


def files_of(directory, label):
    def round_of(path):
        return int(re.search(r"-(\d+)\.ksnresult$", path).group(1))

    return sorted(glob.glob(os.path.join(directory, label + "-*.ksnresult")), key=round_of)


def distribution(values):
    """Minimum, deciles and quartiles, maximum of a list of percentages, as text."""
    v = sorted(values)
    if not v:
        return "no figures"

    def q(p):
        k = (len(v) - 1) * p
        lo = math.floor(k)
        hi = math.ceil(k)
        return v[lo] + (v[hi] - v[lo]) * (k - lo)

    return ("%d figures: min %.1f, p10 %.1f, q1 %.1f, median %.1f, q3 %.1f, p90 %.1f, max %.1f %%;"
            " <= 2 %%: %d, <= 5 %%: %d" % (len(v), v[0], q(0.1), q(0.25), q(0.5), q(0.75), q(0.9),
                                           v[-1], sum(1 for x in v if x <= 2.0),
                                           sum(1 for x in v if x <= 5.0)))


def cv(values):
    return 100.0 * statistics.stdev(values) / statistics.mean(values)


def spread(directory, labels):
    for label in labels:
        runs = [read_result(f) for f in files_of(directory, label)]
        names = sorted(set().union(*runs)) if runs else []
        cvs = {}
        for name in names:
            values = [r[name][0] for r in runs if name in r]
            if len(values) >= 2:
                cvs[name] = cv(values)
        print("%s (%d runs): CV per figure: %s" % (label, len(runs), distribution(cvs.values())))
        worst = sorted(cvs.items(), key=lambda kv: -kv[1])[:5]
        print("  largest: " + ", ".join("%s %.1f %%" % kv for kv in worst))
    samples = {}
    for path in sorted(glob.glob(os.path.join(directory, "x11perf-*.txt"))):
        for line in open(path):
            m = re.search(r"\(\s*([0-9.]+)/sec\): (.*)$", line)
            if m:
                samples.setdefault(m.group(2).strip(), []).append(float(m.group(1)))
    if samples:
        cvs = {k: cv(v) for k, v in samples.items() if len(v) >= 2}
        print("x11perf (%d rounds): CV per test: %s" % (
            max(len(v) for v in samples.values()), distribution(cvs.values())))
        print("  " + ", ".join("%s %.1f %%" % kv for kv in sorted(cvs.items())))


def wall(directory, labels):
    rows = [l.rstrip("\n").split("\t") for l in open(os.path.join(directory, "wall.tsv"))
            if not l.startswith("#")]
    medians = {}
    for label in labels:
        seconds = [float(r[2]) for r in rows if r[0] == label]
        loads = [float(r[3]) for r in rows if r[0] == label]
        medians[label] = statistics.median(seconds)
        print("%s: %d runs, wall time median %.1f s (min %.1f, max %.1f); load %.1f-%.1f" % (
            label, len(seconds), medians[label], min(seconds), max(seconds), min(loads),
            max(loads)))
    if len(labels) == 2:
        print("%s / %s: %.3f" % (labels[1], labels[0], medians[labels[1]] / medians[labels[0]]))


def midranks(values):
    order = sorted(range(len(values)), key=lambda i: values[i])
    ranks = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2.0 + 1
        i = j + 1
    return ranks


def exact_p(a, b):
    """Two-sided p of the rank sum of `a` among a + b, over every split of the ranks."""
    ranks = midranks(a + b)
    n = len(a)
    centre = n * (len(ranks) + 1) / 2.0
    observed = abs(sum(ranks[:n]) - centre)
    extreme = total = 0
    for split in itertools.combinations(ranks, n):
        total += 1
        if abs(sum(split) - centre) >= observed - 1e-9:
            extreme += 1
    return extreme / total


def holm(ps):
    order = sorted(range(len(ps)), key=lambda i: ps[i])
    adjusted = [0.0] * len(ps)
    running = 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(ps) - rank) * ps[i]))
        adjusted[i] = running
    return adjusted


def rank(compare, left, right, threshold=0.10):
    sides = []
    for files in (left, right):
        merged = {}
        for f in files:
            for name, values in read_result(f).items():
                merged.setdefault(name, []).extend(values)
        sides.append(merged)
    names = sorted(set(sides[0]) & set(sides[1]))
    ps = [exact_p(sides[0][n], sides[1][n]) for n in names]
    adjusted = holm(ps)
    ratios = [statistics.median(sides[1][n]) / statistics.median(sides[0][n]) for n in names]
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "c.csv")
        subprocess.run([compare, "--csv", out] + left + ["--"] + right, check=True,
                       stdout=subprocess.DEVNULL)
        verdicts = {}
        for row in csv.DictReader(open(out)):
            figure = row["figure"].replace(" × ", "x").replace(" ", "")
            verdicts[(row["group"], figure)] = row["B_verdict"]
    print("%d figures, %d against %d samples; %s" % (
        len(names), len(sides[0][names[0]]), len(sides[1][names[0]]),
        "the verdicts of keelson-compare beside this script's test"))
    found = missed = marked = 0
    unmatched = [n for n in names if tuple(n.split("/", 1)) not in verdicts]
    if unmatched:
        print("  not in keelson-compare's table: " + ", ".join(unmatched))
    for n, p, q, r in zip(names, ps, adjusted, ratios):
        group, _, figure = n.partition("/")
        verdict = verdicts.get((group, figure), "?")
        changed = q < 0.05 and abs(r - 1) >= threshold
        if verdict in ("faster", "slower"):
            marked += 1
        if changed:
            found += 1
            if verdict not in ("faster", "slower"):
                missed += 1
        if changed or verdict in ("faster", "slower"):
            print("  %-32s ratio %.3f  p %.4f  Holm %.4f  %s  keelson-compare: %s" % (
                n, r, p, q, "changed" if changed else "-", verdict))
    print("changed by %d %% or more (Holm p < 0.05): %d; keelson-compare marks %d, misses %d" % (
        round(threshold * 100), found, marked, missed))


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "spread":
        spread(argv[2], argv[3:])
    elif argv[1] == "wall":
        wall(argv[2], argv[3:])
    elif argv[1] == "rank":
        rest = argv[3:]
        split = rest.index("--")
        rank(argv[2], rest[:split], rest[split + 1:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
