"""Training driver: `QUELM.fit` from raw tables to a fitted model."""


def _not_built(name):
    def method(self, *args, **kwargs):
        raise NotImplementedError(f"QUELM.{name} is not available in this build")

    method.__name__ = name
    return method


_generate_rootNode = _not_built("_generate_rootNode")
fit = _not_built("fit")
_get_r2_emoji = _not_built("_get_r2_emoji")
