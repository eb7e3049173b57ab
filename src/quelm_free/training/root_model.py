"""Depth-0 models: the root elastic net for data with no more rows than columns
plus one, the relaxed-lasso root model, and the root node that holds either."""
import numpy as np
from sklearn.linear_model import ElasticNet, ElasticNetCV
from sklearn.model_selection import TimeSeriesSplit

from quelm_free.leaf.pipeline import fit_statistics
from quelm_free.node import Node

# Elastic-net mixing ratios, from the largest (nearly a lasso) down.
L1_RATS = np.concatenate((np.linspace(0.55, 0.75, 3), np.linspace(0.8, 0.9, 3),
                          np.linspace(0.93, 0.99, 3)))[::-1]


def _generate_rootNode(self, Y_copy, n, dataset, dataset_noNAs, X_noNAs_LM_scaled, scaler,
                       keepRelasso):
    """Store in ``root`` the single node of a depth-0 model.

    Reads the root model that training stored (``betas_LM``, ``betas_LM_orig``,
    ``SSE_LM``, ``Y_hat_LM``, ``YLB_root``, ``YUB_root``, ``trunc``) and adds the
    statistics every leaf carries: top-correlated feature, number of non-zero
    slopes, R² (the text "-" for a constant target) and the F-test p-value.
    """
    y = np.asarray(Y_copy, dtype=float).ravel()
    ybar_LM = float(np.mean(y))
    X_LM = dataset[:, :-1]
    non_constant_ix_LM = self.root_nc_ix
    topfeat, topcor = self._get_topcorfeat(dataset_noNAs)
    betas_LM = np.asarray(self.betas_LM)
    p_true = int(np.count_nonzero(betas_LM[1:]))
    # The survival function, as the printed model computes it, so that the
    # stored p-value, rounded alike, is the one the printed model shows.
    _, R2, Fpval = fit_statistics(y, self.SSE_LM, n, p_true, without_freedom=0,
                                  constant_target_sst=True, survival=True)
    # A NaN statistic means no variation explained and none left: nothing to test.
    Fpval = 1 if np.isnan(Fpval) else self._precision_round(Fpval)
    betas_orig = self.betas_LM_orig if (self.scaling != "none" and keepRelasso) else None
    self.root = Node(
        betas=self.betas_LM,
        betas_orig=betas_orig,
        p_true=p_true,
        R2=R2,
        Fpval=Fpval,
        SSE=self.SSE_LM,
        Y_hat=self.Y_hat_LM,
        y_leaf=Y_copy,
        ybar=ybar_LM,
        yLB=max(self.YLB_root, self.y_LB),
        yUB=min(self.YUB_root, self.y_UB),
        trunc_star=self.trunc,
        n=n,
        row_indices=self.row_indices,
        X_node=X_LM,
        X_node_scaled=X_noNAs_LM_scaled,
        scaler=scaler,
        nc_ix=non_constant_ix_LM,
        topfeat=topfeat,
        topcor=topcor,
        keepRelasso=keepRelasso,
    )


def _align_root_betas(betas, p, root_nc_ix):
    """Root coefficients with one slope per training column.

    The least-squares road fits only the columns that vary once missing values
    are filled, so its coefficients follow ``root_nc_ix``; prediction reads the
    slope of training column j at position j + 1. Columns left out get 0.
    """
    betas = np.asarray(betas, dtype=float)
    if betas.size == p + 1:
        return betas
    aligned = np.zeros(p + 1)
    aligned[0] = betas[0]
    aligned[np.asarray(root_nc_ix, dtype=np.int64) + 1] = betas[1:]
    return aligned


def _fit_root_leaf_model(self, n, p, Y, options, data, verboseCV):
    """Fit the relaxed-lasso model of all training rows and store it as the
    depth-0 root."""
    self.keepRelasso_root = True
    # The filled matrices serve only the least-squares road of the fit (and the
    # root's statistics after it): they are built when read, not held through
    # the relaxed lasso's folds.
    (betas, betas_orig, SSE, Y_hat_star, _non_zero_betas_ix, _cols_ix, yLB, yUB, t_star,
     keepRelasso) = self._fit_relasso(
        n, p, options.trunc_list, lambda: data.dataset_noNAs, data.X_noNAs_LM_scaled,
        lambda: data.X_noNAs_LM, Y, self.Ymin_root, self.Ymax_root, self.sigma_YL_root,
        self.sigma_YH_root, options.SSE_vec, data.scaler, verboseCV=verboseCV)
    self.betas_LM = _align_root_betas(betas, p, self.root_nc_ix)
    self.betas_LM_orig = betas_orig
    self.YLB_root = yLB
    self.YUB_root = yUB
    self.trunc = t_star
    self.SSE_LM = SSE
    self.Y_hat_LM = Y_hat_star
    self._generate_rootNode(data.Y_copy, n, data.dataset, data.dataset_noNAs,
                            data.X_noNAs_LM_scaled, data.scaler, keepRelasso)


def _one_se_choice(mse_path, alphas, seEN):
    """Largest l1 ratio, then largest penalty, whose mean held-out error lies
    within ``seEN`` standard errors of the best cell's."""
    n_folds = mse_path.shape[2]
    mean_errors = mse_path.mean(axis=2)
    std_errors = mse_path.std(axis=2) / np.sqrt(n_folds)
    best = np.unravel_index(np.argmin(mean_errors), mean_errors.shape)
    one_se_threshold = mean_errors[best] + seEN * std_errors[best]
    qualifying = np.flatnonzero(mean_errors <= one_se_threshold)
    # A negative seEN can leave no cell within the threshold: keep the best.
    i_star, j_star = np.unravel_index(qualifying[0], mean_errors.shape) if qualifying.size else best
    return i_star, L1_RATS[i_star], alphas[i_star, j_star]


def _fit_root_elastic_net(self, n, p, Y, options, data, seEN, verboseCV):
    """Fit a cross-validated elastic net on every column and store it as the
    depth-0 root: the model for data with no more rows than columns plus one.

    It calls scikit-learn's `ElasticNetCV` and `ElasticNet` as installed, so it
    is the one fit whose result follows that release: from 1.9 on their
    coordinate descent stops by other rules, which moves the held-out errors in
    their last digits (and the chosen penalty only at a tie within them).
    """
    self.ElasticNet = True
    print("n ≤ p + 1: fitting just a cross-validated Elastic Net model")
    self.keepRelasso_root = True
    self.max_depth = 0
    if self.TS:
        # Forward-chaining splits need one more block of rows than splits.
        adapt_nfolds = min(n - 1, 4) if self.n_root > 400 else min(n - 1, 5)
        cv = TimeSeriesSplit(n_splits=adapt_nfolds)
    else:
        adapt_nfolds = min(n, 5) if n / p > 0.1 else min(n, 10)
        cv = adapt_nfolds
    enet_cv = ElasticNetCV(cv=cv, l1_ratio=L1_RATS, max_iter=100000, tol=1e-7, eps=0.01,
                           random_state=self.seed)
    enet_cv.fit(data.X_noNAs_LM_scaled, Y)
    _, selected_l1_ratio, selected_alpha = _one_se_choice(
        np.asarray(enet_cv.mse_path_), np.asarray(enet_cv.alphas_), seEN)
    print(f"   ℹ️ L1 ratio chosen by {adapt_nfolds}-fold cv: {float(selected_l1_ratio)!r} "
          "(1 = pure Lasso)")
    print(f"   ℹ️ Penalty value alpha chosen by {adapt_nfolds}-fold cv: "
          f"{round(float(selected_alpha), 2)}")
    enet = ElasticNet(l1_ratio=selected_l1_ratio, alpha=selected_alpha, random_state=self.seed)
    enet.fit(data.X_noNAs_LM_scaled, Y)
    self.betas_LM = np.concatenate(([enet.intercept_], enet.coef_))
    A_leaf = np.column_stack((np.ones(n), data.X_noNAs_LM_scaled))
    Y_hat = A_leaf @ self.betas_LM
    cols_ix = np.flatnonzero(self.betas_LM[1:])
    self.betas_LM_orig = self._unscale_betas(enet.intercept_, enet.coef_, p, data.scaler)
    self.trunc = self._get_trunc(options.trunc_list, cols_ix, self.Ymin_root, self.Ymax_root,
                                 self.sigma_YL_root, self.sigma_YH_root, Y, Y_hat,
                                 options.SSE_vec)
    if verboseCV > 0:
        line = f"Fitting a depth-0 tree with truncation constant of {self.trunc}"
        if self.truncGlobal:
            line += " and truncation at root range."
        print(line)
    self.YLB_root = self.Ymin_root - self.trunc * self.sigma_YL_root
    self.YUB_root = self.Ymax_root + self.trunc * self.sigma_YH_root
    if self.YLB_root >= self.YUB_root:
        self.trunc = 0
        self.YLB_root = self.Ymin_root - self.trunc * self.sigma_YL_root
        self.YUB_root = self.Ymax_root + self.trunc * self.sigma_YH_root
    Y_hat_star = np.maximum(np.minimum(Y_hat, self.YUB_root), self.YLB_root)
    if self.truncGlobal:
        Y_hat_star = np.maximum(np.minimum(Y_hat_star, self.YUB_root0), self.YLB_root0)
    Y_hat_star = np.maximum(np.minimum(Y_hat_star, self.y_UB), self.y_LB)
    self.SSE_LM = self._SSE(Y, Y_hat_star)
    self.Y_hat_LM = Y_hat
    self._generate_rootNode(data.Y_copy, n, data.dataset, data.dataset_noNAs,
                            data.X_noNAs_LM_scaled, data.scaler, True)
