"""Benchmark cases, one module per area; each exposes a list `CASES`."""

from . import (augmentation, batch, catalog, cli, composites, diffusions, distributions, domain,
               dtw, multivariate, overhead, report, statistical, stochastic, stream, verify,
               volatility)

AREAS = (statistical, diffusions, stochastic, volatility, multivariate, domain, composites, dtw,
         augmentation, distributions, overhead, batch, stream, catalog, cli, verify, report)


def all_cases():
    for area in AREAS:
        yield from area.CASES
