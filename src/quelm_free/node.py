"""The tree-node record shared by growing, pruning, prediction and reports."""


class Node:
    """One node of a fitted tree.

    A split node carries ``split_type``, ``feature_index``, ``threshold``,
    ``left`` and ``right`` (plus ``ds`` and ``d`` so pruning can refit it); a
    leaf, the depth-0 root and a pruned node carry ``ybar`` and ``betas``, and
    prediction stops at the first node holding both. Split types: 1 routes on
    missingness (missing left), 2 sends ``x <= threshold`` left and missing
    right, 3 sends ``x <= threshold`` and missing left. The constructor stores
    every value as given: it copies and validates nothing.
    """

    def __init__(
        self,
        split_type=None,
        feature_index=None,
        threshold=None,
        left=None,
        right=None,
        SSE_red=None,
        betas=None,
        betas_orig=None,
        p_true=None,
        R2=None,
        Fpval=None,
        SSE=None,
        Y_hat=None,
        ds=None,
        d=None,
        y_leaf=None,
        ybar=None,
        yLB=None,
        yUB=None,
        ymin=None,
        ymax=None,
        sigma_yL=None,
        sigma_yH=None,
        trunc_star=None,
        n=None,
        row_indices=None,
        X_node=None,
        X_node_scaled=None,
        scaler=None,
        nc_ix=None,
        topfeat=None,
        topcor=None,
        keepRelasso=True,
        node_id=1,
    ):
        self.split_type = split_type
        self.feature_index = feature_index
        self.threshold = threshold
        self.left = left
        self.right = right
        self.SSE_red = SSE_red
        self.betas = betas
        self.betas_orig = betas_orig
        self.p_true = p_true
        self.R2 = R2
        self.Fpval = Fpval
        self.SSE = SSE
        self.Y_hat = Y_hat
        self.ds = ds
        self.d = d
        self.y_leaf = y_leaf
        self.ybar = ybar
        self.yLB = yLB
        self.yUB = yUB
        self.ymin = ymin
        self.ymax = ymax
        self.sigma_yL = sigma_yL
        self.sigma_yH = sigma_yH
        self.trunc_star = trunc_star
        self.n = n
        self.row_indices = row_indices
        self.X_node = X_node
        self.X_node_scaled = X_node_scaled
        self.scaler = scaler
        self.nc_ix = nc_ix
        self.topfeat = topfeat
        self.topcor = topcor
        self.keepRelasso = keepRelasso
        self.node_id = node_id
        self.visited = False


def _node_info(self, tree=None, parent_id=None, rnd=2):
    raise NotImplementedError("QUELM._node_info is not available in this build")
