"""Wall time and peak resident memory of `import quelm_free` in a fresh interpreter, next to
importing the libraries a fit needs (numpy, pandas, `sklearn.linear_model`,
`sklearn.preprocessing` and `scipy.stats`).

The two imports run alternately, each in a new process, and the script prints
the median of each and their ratios. Run with `make bench` (or
`PYTHONPATH=src python benchmarks/import_cost.py`).
"""
import statistics
import subprocess
import sys

from timing import quick

REFERENCE = "import numpy, pandas, sklearn.linear_model, sklearn.preprocessing, scipy.stats"
PACKAGE = "import quelm_free"
# The child reports the import's wall time and its peak resident set size.
MEASURE = """
import resource, time
start = time.perf_counter()
{}
print(time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def _measure(statement):
    """(seconds, peak megabytes) of `statement` in a new interpreter."""
    done = subprocess.run([sys.executable, "-c", MEASURE.format(statement)], check=True,
                          capture_output=True, text=True)
    seconds, kilobytes = done.stdout.split()
    return float(seconds), int(kilobytes) / 1024


def main():
    runs = {REFERENCE: [], PACKAGE: []}
    for _ in range(quick(15, 1)):
        for statement, found in runs.items():
            found.append(_measure(statement))
    medians = {statement: (statistics.median(s for s, _ in found),
                           statistics.median(m for _, m in found))
               for statement, found in runs.items()}
    for statement, (seconds, megabytes) in medians.items():
        print(f"{statement:<80} {seconds:6.3f} s {megabytes:7.1f} MB")
    (ref_s, ref_mb), (pkg_s, pkg_mb) = medians[REFERENCE], medians[PACKAGE]
    print(f"ratio: time {pkg_s / ref_s:.2f}, memory {pkg_mb / ref_mb:.2f}")


if __name__ == "__main__":
    main()
