import quelm_free
from quelm_free import _engine


def test_engine_matches_package_version():
    # A stale compiled engine next to newer Python sources is a build fault.
    assert _engine.engine_version() == quelm_free.__version__
