"""Detailed sections: root-to-leaf paths, leaf coefficients, effect bar chart and waterfalls."""
import math

import numpy as np

from quelm_free.comparison.headers import section_header
from quelm_free.comparison.intake import shown_cells
from quelm_free.contributions import waterfall_chart
from quelm_free.figures import file_stem, in_notebook


def reduce_path(feat_ix, tags, texts):
    """The deepest condition per feature and direction tag.

    Features ascending; within a feature the tags in text order
    (">", "NA", "NA>", "NA≤", "≤").
    """
    feat_ix = np.asarray(feat_ix)
    tags = np.asarray(tags)
    relevant_ix = []
    for feature in np.unique(feat_ix):
        on_feature = np.flatnonzero(feat_ix == feature)
        for tag in sorted(set(tags[on_feature].tolist())):
            relevant_ix.append(int(on_feature[tags[on_feature] == tag][-1]))
    return [texts[i] for i in relevant_ix]


def _print_conditions(opening, conditions, leaf_id):
    n = len(conditions)
    if n == 1:
        body = conditions[0]
    else:
        body = ", ".join(conditions[:-2] + [conditions[-2] + " and " + conditions[-1]])
    print(f"{opening}{body} (Node ID: {leaf_id}).")


def _path_conditions(self, ctx, x_encoded, rnd, reverse):
    feat_ix, tags, texts = self._get_root_to_leaf_path(x_encoded, ctx.colnamesX, ctx.X_train_copy,
                                                       ctx.X_encoded, rnd)
    conditions = list(texts)
    if len(conditions) > 1:
        conditions = reduce_path(feat_ix, tags, conditions)
        if reverse:
            conditions.reverse()
    return conditions


def _marked_path(self, ctx, x_encoded, rnd, reverse, opening, leaf_id, name, gap):
    """Print one profile's path sentence and draw its diagram; the marks are cleared in any case."""
    try:
        conditions = _path_conditions(self, ctx, x_encoded, rnd, reverse)
        if conditions:
            if gap:
                print()
            _print_conditions(opening, conditions, leaf_id)
        self.plot_tree(name, indiv=True)
    finally:
        self._reset_visited_status(x_encoded)


def detailed_sections(self, ctx, filename, rnd, attributed):
    if ctx.mode != "detailed":
        return
    suffix = file_stem(filename)
    if self.tree_depth > 0:
        section_header("🔸 Root-to-Leaf Path")
        if ctx.same_leaf:
            _marked_path(self, ctx, ctx.x1_encoded, rnd, False,
                         "Both profiles fall into a group with ", ctx.leaf_x1,
                         "Root-to-Leaf_path_x1_x2_" + suffix, False)
        else:
            _marked_path(self, ctx, ctx.x1_encoded, rnd, False,
                         "The first profile falls into a group with ", ctx.leaf_x1,
                         "Root-to-Leaf_path_x1_" + suffix, False)
            _marked_path(self, ctx, ctx.x2_encoded, rnd, True,
                         "On the other hand, the second profile falls into a group with ",
                         ctx.leaf_x2, "Root-to-Leaf_path_x2_" + suffix, True)
    print()
    print("🔸 Model Coefficients")
    print("-" * 20, end="")
    if ctx.same_leaf:
        self.show_leaf_coefficients(leaves=ctx.leaf_x1)
    else:
        self.show_leaf_coefficients(leaves=[ctx.leaf_x1, ctx.leaf_x2])
    section_header("🔸 Additional Graphical Summaries")
    if in_notebook():
        print("The graphs below offer visual insights into the factors driving prediction "
              "differences between the two requested profiles.")
    else:
        print("The graphs saved to your device offer visual insights into the factors driving "
              "prediction differences between the two requested profiles.")
    if attributed:
        perc_explained = float(math.floor((1 - ctx.prop_left_out) * 100))
        top7_diffs = np.asarray(ctx.delta_feat_contributions)[ctx.top7_abs_feat_contrib_ix]
        if len(top7_diffs) > 1 or top7_diffs[0] != 0:
            self._plot_feature_differences_bar(ctx.top7_names_array, top7_diffs, perc_explained,
                                               filename)
    if ctx.shap_mode:
        waterfall_chart(ctx.shap_values_x1, shown_cells(ctx.x1_array),
                        f"Waterfall_plot_x1_{suffix}.png")
        waterfall_chart(ctx.shap_values_x2, shown_cells(ctx.x2_array),
                        f"Waterfall_plot_x2_{suffix}.png")
