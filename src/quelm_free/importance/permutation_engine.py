"""Column shuffles of the held-out rows, scored in blocks by the engine.

Every shuffle is drawn here, in Python, from the caller's generator (NumPy's
global one unless the caller gives its own), in the order the caller asks
for them: shuffling `np.arange(n)` makes the same swaps and the same draws
as shuffling the column itself, and the
index array tells the engine which row each cell comes from. The engine
predicts the shuffled rows exactly as `predict` predicts a table and returns
one error sum per shuffle, summed as `np.sum` sums; the scores are then
computed from those sums with the arithmetic of `_get_Perm_raw_imp`.
"""
import numpy as np

from quelm_free import _engine, runtime
from quelm_free.fitted import fitted_model
from quelm_free.prediction.batch import encoded_table, strict_float_rows
from quelm_free.prediction.flat_tree import fill_vector, flatten_root_model, flatten_tree
from quelm_free.prediction.walkers import walk_clips

# Row indices of pending shuffles held at once (int64 entries), so that
# memory stays bounded whatever the number of rows.
_BLOCK_CELLS = 1 << 21
# Shuffles per engine call at most: smaller blocks let the next block be
# drawn while the engine scores the current one.
_BLOCK_SHUFFLES = 32
# Engine threads; 0 lets the engine take one per hardware thread.
ENGINE_THREADS = 0


def _model_settings(self):
    """The flattened model and the options `predict` uses for a table, truncation on."""
    model = fitted_model(self)
    if model.is_root_model:
        clips = [[model.YLB_root0, model.YUB_root0, 1.0]] if model.truncGlobal else []
        clips.append([model.y_LB, model.y_UB, 1.0])
        return flatten_root_model(self), True, np.inf, True, clips
    clips = walk_clips(self, True)
    if model.truncGlobal:
        clips.append([model.YLB_root0, model.YUB_root0, 1.0])
    return flatten_tree(self, model.root), False, model.gamma, False, clips


def _encoded_rows(self, values):
    """Encoded float64 copy of the held-out matrix `values`, or None when a row cannot be read.

    A row with a cell that `predict` cannot read predicts NaN; a shuffle moves
    such a cell within its column into some row, so every shuffled
    prediction then holds a NaN and every error sum is NaN.
    """
    if fitted_model(self).is_root_model:
        encoded = values.copy()
        if self.catvar is not None:
            encoded = self.fitted_encoder.transform(encoded)
        return strict_float_rows(np.asarray(encoded))
    encoded, bad = encoded_table(self, values)
    if bad is not None and bad.any():
        return None
    return encoded


def engine_scorer(self, values):
    """The engine's scorer of column shuffles of the held-out matrix `values`.

    None when a row cannot be read: every error sum is then NaN.
    """
    encoded = _encoded_rows(self, values)
    if encoded is None:
        return None
    flat, silent, gamma, upper_first, clips = _model_settings(self)
    return _engine.PermutationScorer(
        flat.nodes, flat.leaves, flat.cols, flat.coefs, flat.shift, flat.scale,
        np.ascontiguousarray(encoded, dtype=np.float64),
        fill_vector(self, values.shape[1]), silent, float(gamma), True, upper_first,
        np.asarray(clips, dtype=np.float64).reshape(-1, 3))


class ShuffleScores:
    """Draws column shuffles in call order and scores them in blocks.

    Shuffles come from `rng`, a `RandomState` (NumPy's global generator when None).

    `add` draws one shuffle of column `v` and books its score for
    ``target[r, v]``; scores reach their targets once `finish` returns. A
    block goes to the engine on a worker thread while the next one is being
    drawn, so drawing and scoring overlap (unless the process may use a
    single processor); the order of the draws is the order
    of the `add` calls whatever the engine does.

    Use as a context manager: leaving it waits for the engine and stops the
    worker thread.
    """

    def __init__(self, scorer, n, n_threads=None, rng=None):
        self._scorer = scorer  # None: every error sum is NaN
        self._rng = np.random if rng is None else rng
        self._n = n
        self._threads = ENGINE_THREADS if n_threads is None else n_threads
        self._limit = max(1, min(_BLOCK_SHUFFLES, _BLOCK_CELLS // n))
        self._rows = np.arange(n)
        self._pool = runtime.thread_pool(1)
        self._running = None
        self._block = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._pool.shutdown(wait=True, cancel_futures=True)
        return False

    def add(self, v, y, MSPE, target, r):
        """Draw a shuffle of column `v`, scored against `y` and `MSPE` into ``target[r, v]``."""
        if self._block is not None and (self._block["y"] is not y
                                        or len(self._block["cols"]) == self._limit):
            self._submit()
        if self._block is None:
            perms = np.empty((self._limit, self._n), dtype=np.int64)
            self._block = {"y": y, "MSPE": MSPE, "perms": perms, "cols": [], "targets": []}
        perm = self._block["perms"][len(self._block["cols"])]
        perm[:] = self._rows
        self._rng.shuffle(perm)
        self._block["cols"].append(v)
        self._block["targets"].append((target, r, v))

    def finish(self):
        """Score every shuffle drawn so far and write the scores to their targets."""
        self._submit()
        self._collect()

    def _submit(self):
        block, self._block = self._block, None
        if block is None:
            return
        self._collect()
        cols = np.asarray(block["cols"], dtype=np.int64)
        perms = block["perms"][:len(cols)]
        y = block["y"]
        if self._scorer is None:
            future = self._pool.submit(np.full, len(cols), np.nan)
        else:
            future = self._pool.submit(self._scorer.score, y, perms, cols, self._threads)
        self._running = (future, block)

    def _collect(self):
        if self._running is None:
            return
        (future, block), self._running = self._running, None
        sums = future.result()
        # The arithmetic of a single score: mean squared error of the
        # shuffled predictions over the reference error, less one, cut at 0.
        # A reference error of 0 gives inf and NaN scores; the report says why.
        with np.errstate(divide="ignore", invalid="ignore"):
            d = sums / self._n / block["MSPE"] - 1
        scores = np.where(d < 0, 0.0, d)
        for (target, r, v), score in zip(block["targets"], scores):
            target[r, v] = score
