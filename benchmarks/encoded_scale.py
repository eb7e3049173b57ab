"""Cross-validated R² of the default fit under candidate scales of a target-encoded column.

A target-encoded column holds values in the target's units. Where its
quartiles agree in a leaf's rows (one category covers the middle half), the
robust scaler cannot scale it by its interquartile range; the scale it gets
instead decides how the lasso penalty weighs it, and must move with the
target's units for the model not to depend on them. Each candidate below
replaces that scale (`quelm_free.leaf.scaling._encoded_scale`) for a default
fit, `QUELM().fit(X, y, catvar=...)`, and the table prints its
cross-validated R² (``R2_CV_Avg``) on each table:

- unit: a scale of 1, which does not move with the target's units;
- range: max - min in the leaf's rows;
- sd: the standard deviation in the leaf's rows;
- idr: the 10th-90th percentile range, or the range where that is zero (the
  library's rule);
- root: the column's interquartile range over all training rows, as the
  root's robust scaler has it (folds included: a fold reads the whole table's).

Tables: diabetes, the Hitters-like table and the 10,000-row piecewise table of
peers.py, an hourly bike-share-like series (8,645 x 11, categorical hour and
weather, a count target, fitted in time-series mode), a Carseats-like table
(400 x 10, a three-level shelf location) and a Wage-like table (3,000 x 8,
four categorical columns). Each (table, candidate) pair runs in its own
process.

    PYTHONPATH=src .venv/bin/python benchmarks/encoded_scale.py
    PYTHONPATH=src .venv/bin/python benchmarks/encoded_scale.py --only bikeshare carseats
    PYTHONPATH=src .venv/bin/python benchmarks/encoded_scale.py --quick   # one tiny table
"""
import argparse
import contextlib
import io
import json
import subprocess
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

from peers import load as load_peer
from timing import QUICK

CANDIDATES = ("unit", "range", "sd", "idr", "root")
TABLES = ("diabetes", "hitters", "piecewise", "bikeshare", "carseats", "wage")


def bikeshare_like(seed=7, n=8645, growth=0.0):
    """An hourly series of rentals: a day's two commuting peaks on working
    days and a midday hump otherwise, weather that persists for hours, a
    temperature with seasonal and daily cycles. Hour and weather are
    categorical; the target is a count. `growth` riders an hour are added by
    the end of the year, in a straight line from none on the first day (a
    growing network: from about 400 on, the stationarity test of
    time-series mode calls the series non-stationary)."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    hour, day = t % 24, t // 24
    weekday = (day + 6) % 7
    holiday = np.isin(day, [0, 15, 50, 148, 185, 246, 315, 328, 359]).astype(float)
    workingday = ((weekday > 0) & (weekday < 6) & (holiday == 0)).astype(float)
    month = np.minimum(day * 12 // 365, 11) + 1
    season = (month % 12) // 3 + 1
    # weather as a Markov chain over the hours: clear, misty, light rain, heavy
    # rain; a clear spell lasts longer in the warm months
    after_rain = np.array([[0.12, 0.8, 0.08, 0.0], [0.05, 0.3, 0.64, 0.01],
                           [0.0, 0.3, 0.5, 0.2]])
    warm = np.sin(np.pi * np.clip((day - 60) / 240, 0, 1))
    weather = np.zeros(n, dtype=int)
    for i in range(1, n):
        if weather[i - 1] == 0:
            p = np.array([0.93 + 0.06 * warm[i], 0.06 * (1 - warm[i]) + 0.005, 0.005, 0.0])
        else:
            p = after_rain[weather[i - 1] - 1]
        weather[i] = rng.choice(4, p=p / p.sum())
    temp = (0.5 - 0.3 * np.cos(2 * np.pi * (day - 15) / 365) + 0.06 * np.sin(
        2 * np.pi * (hour - 9) / 24) + rng.normal(0, 0.05, n)).clip(0.02, 1.0)
    hum = (0.45 + 0.15 * weather + rng.normal(0, 0.06, n)).clip(0.0, 1.0)
    wind = np.abs(rng.normal(0.19, 0.12, n))
    commute = np.exp(-0.5 * ((hour - 8) / 1.0) ** 2) + 1.3 * np.exp(
        -0.5 * ((hour - 17.5) / 1.3) ** 2)
    leisure = np.exp(-0.5 * ((hour - 14) / 3.5) ** 2)
    night = 0.05 + 0.25 * np.exp(-0.5 * ((hour - 12) / 5.0) ** 2)
    profile = night + np.where(workingday == 1, 2.2 * commute + 0.5 * leisure, 1.6 * leisure)
    mood = np.array([1.0, 0.8, 0.35, 0.1])[weather]
    level = 110 * profile * mood * (0.35 + 1.3 * temp - 0.8 * np.maximum(temp - 0.75, 0)) \
        * (1.0 - 0.4 * np.maximum(hum - 0.8, 0)) * (1 + 0.25 * day / n * 24)
    # days of more or fewer riders than the weather and the calendar say
    busy = np.repeat(rng.lognormal(0, 0.15, day[-1] + 1), 24)[:n]
    y = rng.poisson(level * busy * rng.lognormal(0, 0.25, n)).astype(float)
    if growth:
        y = y + np.round(growth * day / 365)
    X = pd.DataFrame({
        "season": season.astype(float), "mnth": month.astype(float), "day": day.astype(float),
        "hr": hour.astype(str), "holiday": holiday, "weekday": weekday.astype(float),
        "workingday": workingday, "weathersit": np.array(["clear", "cloudy/misty",
                                                          "light rain/snow",
                                                          "heavy rain/snow"])[weather],
        "temp": temp, "hum": hum, "windspeed": wind})
    return X, pd.Series(y, name="bikers"), [3, 7]


def carseats_like(seed=3, n=400):
    """Child car-seat sales in stores: price against competitors, income,
    advertising, population, age, education, a three-level shelf location
    (the categorical column) and two yes/no columns."""
    rng = np.random.default_rng(seed)
    comp = np.round(rng.normal(125, 15, n))
    income = np.round(rng.uniform(21, 120, n))
    advert = np.round(np.where(rng.random(n) < 0.36, 0, rng.gamma(2.0, 4.5, n)))
    pop = np.round(rng.uniform(10, 509, n))
    price = np.round(comp - 10 + rng.normal(0, 20, n))
    age = np.round(rng.uniform(25, 80, n))
    edu = rng.integers(10, 19, n).astype(float)
    shelf = rng.choice(["Bad", "Medium", "Good"], n, p=[0.24, 0.55, 0.21])
    urban = (rng.random(n) < 0.7).astype(float)
    us = (rng.random(n) < 0.65).astype(float)
    sales = (5.7 + 0.093 * comp + 0.016 * income + 0.12 * advert - 0.095 * price
             - 0.046 * age + pd.Series(shelf).map({"Bad": 0.0, "Medium": 1.95, "Good": 4.85})
             .to_numpy() + rng.normal(0, 1.0, n)).clip(0, None)
    X = pd.DataFrame({"CompPrice": comp, "Income": income, "Advertising": advert,
                      "Population": pop, "Price": price, "ShelveLoc": shelf, "Age": age,
                      "Education": edu, "Urban": urban, "US": us})
    return X, pd.Series(sales, name="Sales"), [5]


def wage_like(seed=5, n=3000):
    """Wages of male workers: year, age, and marital status, race, education
    and job class as categorical columns, two yes/no health columns; a
    dominant race and marital status."""
    rng = np.random.default_rng(seed)
    year = rng.integers(2003, 2010, n).astype(float)
    age = np.round(rng.normal(42, 11.5, n).clip(18, 80))
    maritl = rng.choice(["Never", "Married", "Widowed", "Divorced", "Separated"], n,
                        p=[0.22, 0.69, 0.01, 0.07, 0.01])
    race = rng.choice(["White", "Black", "Asian", "Other"], n, p=[0.83, 0.09, 0.06, 0.02])
    education = rng.choice(["<HS", "HS", "Some College", "College", "Advanced"], n,
                           p=[0.09, 0.32, 0.22, 0.23, 0.14])
    job = rng.choice(["Industrial", "Information"], n, p=[0.51, 0.49])
    health = (rng.random(n) < 0.71).astype(float)
    ins = (rng.random(n) < 0.69).astype(float)
    edu_gain = pd.Series(education).map({"<HS": 0, "HS": 11, "Some College": 23,
                                         "College": 40, "Advanced": 66}).to_numpy()
    wage = (62 + 1.1 * (year - 2003) + 4.2 * age - 0.045 * age ** 2 + edu_gain
            + 14 * (maritl == "Married") + 4 * (job == "Information") + 6 * health + 17 * ins
            - 5 * (race == "Black"))
    wage = wage * rng.lognormal(0, 0.28, n)
    X = pd.DataFrame({"year": year, "age": age, "maritl": maritl, "race": race,
                      "education": education, "jobclass": job, "health": health,
                      "health_ins": ins})
    return X, pd.Series(wage, name="wage"), [2, 3, 4, 5]


def load(table):
    """Table `table` as (X, y, categorical positions, fit arguments)."""
    if table == "bikeshare":
        return (*bikeshare_like(), {"TS": True})
    if table == "carseats":
        return (*carseats_like(), {})
    if table == "wage":
        return (*wage_like(), {})
    if table == "tiny":
        X, y, cat = carseats_like(n=60)
        return X, y, cat, {}
    return (*load_peer(table), {})


def _unit(columns):
    return np.ones(columns.shape[1])


def _range(columns):
    return np.nanmax(columns, axis=0) - np.nanmin(columns, axis=0)


def _sd(columns):
    return np.nanstd(columns, axis=0)


def _use_root_spread(scaling, cls):
    """Scale an encoded column whose quartiles agree in a leaf's rows by its
    interquartile range over all training rows, as the root's scaler has it."""
    root = {}
    fit_root = cls._scale_X

    def scale_X(self, X):
        scaler = fit_root(self, X)
        root["scale"] = scaler.scale_.copy() if self.scaling == "robs" else None
        return scaler

    library = scaling._robust_scale

    def robust_scale(q25, q75, X, catvar=None):
        scale = library(q25, q75, X, catvar)
        if catvar and root.get("scale") is not None:
            cols = np.asarray(catvar)
            cols = cols[scaling._spread(q25[cols], q75[cols])[1]]
            scale[cols] = root["scale"][cols]
        return scale

    cls._scale_X = scale_X
    scaling._robust_scale = robust_scale


def run(table, candidate):
    """Cross-validated R² of a default fit of `table` with the `candidate` scale."""
    from quelm_free import QUELM
    from quelm_free.leaf import scaling

    library = scaling._encoded_scale
    rules = {"unit": _unit, "range": _range, "sd": _sd, "idr": library}

    def rule(columns):
        scale = rules[candidate](columns)
        # a column constant in these rows: the library's scale (it drops the column)
        return np.where(scale > 0, scale, library(columns))

    if candidate == "root":
        _use_root_spread(scaling, QUELM)
    else:
        scaling._encoded_scale = rule
    X, y, cat, fit_args = load(table)
    model = QUELM()
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.fit(X, y, catvar=cat or None, **fit_args)
    return {"R2": float(model.R2_CV_Avg), "depth": int(model.max_depth),
            "scaling": model.scaling}


def _in_process(table, candidate):
    out = subprocess.run([sys.executable, __file__, "--one", table, candidate],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", nargs="+", help=f"tables to run ({' '.join(TABLES)})")
    parser.add_argument("--jobs", type=int, default=4, help="processes at once")
    parser.add_argument("--one", nargs=2, metavar=("TABLE", "CANDIDATE"),
                        help=argparse.SUPPRESS)
    parser.add_argument("--quick", action="store_true", help="one tiny table")
    args = parser.parse_args(argv)
    if args.one:
        print(json.dumps(run(*args.one)))
        return
    tables = ["tiny"] if QUICK else args.only or list(TABLES)
    pairs = [(t, c) for t in tables for c in CANDIDATES]
    with ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(pairs, pool.map(lambda pair: _in_process(*pair), pairs)))
    print("cross-validated R² of the default fit (depth chosen, scaling used at the root)")
    print(f"{'table':<10}" + "".join(f"{c:>19}" for c in CANDIDATES))
    for t in tables:
        cells = [results[t, c] for c in CANDIDATES]
        print(f"{t:<10}" + "".join(f"{r['R2']:>10.4f} d{r['depth']} {r['scaling']:<4}"
                                   for r in cells), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
