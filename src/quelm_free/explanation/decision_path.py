"""The decision path of the profile: its conditions in one sentence and the marked tree diagram."""
import numpy as np

from quelm_free.explanation.wording import join_and
from quelm_free.figures import file_stem

TITLE_PATH = "🔹 How Your Prediction Was Made"


def path_conditions(feat_ix_in_path, direction_list):
    """Path positions of the conditions worth printing.

    For every feature of the path and every direction tag it takes there,
    only the deepest condition is kept; the kept positions come ordered by
    feature (ascending) and, within a feature, by tag in code-point order
    (">", "NA", "NA>", "NA≤", "≤"). The sentence prints them in reverse.
    """
    feat_ix_in_path = np.asarray(feat_ix_in_path)
    direction_list = np.asarray(direction_list, dtype=object)
    relevant_ix = []
    for featj in np.unique(feat_ix_in_path):
        featj_ix = np.flatnonzero(feat_ix_in_path == featj)
        direction_list_featj = direction_list[featj_ix]
        for directionk in sorted(set(direction_list_featj.tolist())):
            directionk_ix = np.flatnonzero(direction_list_featj == directionk)
            relevant_ix.append(int(featj_ix[directionk_ix[-1]]))
    return relevant_ix


def decision_path(self, ctx):
    """Print the profile's root-to-leaf conditions, draw the path, and set `curr_node`.

    The path's visit marks are cleared again even when drawing the diagram
    fails; the diagram's error then propagates after the path sentence.
    """
    report = ctx.mode != "summary"
    deep = self.tree_depth > 0
    if report:
        print()
        print(TITLE_PATH)
        print("-" * len(TITLE_PATH))
        if deep:
            print("This section explains the model's logic: your profile followed a path through "
                  "the decision tree, landing in a group where certain key factors influenced the "
                  "prediction.")
            print("The 'root-to-leaf' plot illustrating this path has been conveniently saved to "
                  "your device.")
        else:
            print("The table below shows how key factors contributed to your prediction.")
    if not deep:
        # A tree of depth 0 has no path: the leaf is the profile's leaf.
        ctx.curr_node = ctx.profile_leaf
        return
    try:
        ctx.feat_ix_in_path, ctx.direction_list, printout_list = self._get_root_to_leaf_path(
            ctx.x_encoded, ctx.colnamesX, ctx.X_train_copy, ctx.X_encoded, ctx.rnd)
        printout_list = list(printout_list)
        if len(ctx.feat_ix_in_path) > 1:
            ctx.relevant_ix = path_conditions(ctx.feat_ix_in_path, ctx.direction_list)
            printout_list = [printout_list[i] for i in ctx.relevant_ix][::-1]
        ctx.printout_list = printout_list
        ctx.num_feats_in_path = len(printout_list)
        if report and ctx.num_feats_in_path > 0:
            print()
            # The line stays open: the leaf-model section continues it.
            print("Your profile falls into a group with " + join_and(printout_list) + ".", end="")
        if report:
            self.plot_tree("Root-to-Leaf_path_" + file_stem(ctx.filename), indiv=True)
    finally:
        ctx.curr_node = self._reset_visited_status(ctx.x_encoded)
