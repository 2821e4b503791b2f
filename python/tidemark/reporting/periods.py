"""The seasonal period the features use, from a frequency or from --period.

A frequency is a pandas offset alias ("D", "h", "15min", "MS", "W-SUN" ...).
Its period is the number of steps in one cycle of the calendar unit above it:

==============================  ================================  ======
unit                            aliases                           period
==============================  ================================  ======
second                          s, S                              3600 (an hour)
minute                          min, T                            1440 (a day)
hour                            h, H                              24 (a day)
day                             D                                 7 (a week)
business day                    B, C                              5 (a business week)
week                            W, W-MON ... W-SUN                52 (a year)
half month                      SM, SMS, SME                      24 (a year)
month                           M, MS, ME, BM, BMS, BME, CBMS...  12 (a year)
quarter                         Q, QS, QE, BQ, BQS, BQE (-DEC...) 4 (a year)
year                            Y, YS, YE, A, AS, BA, BY ...      none
below a second                  ms, us, ns, L, U, N               none
==============================  ================================  ======

A multiple divides the cycle when it can ("2h" gives 12, "15min" 96, "2W"
26); when it does not ("3D"), or the result is below 2, there is no seasonal
period: the features are then computed without one (seasonal strength and
seasonal autocorrelation are 0, the rolling windows are 10 values long).
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Any

from tidemark.errors import ConfigError

DEFAULT_FREQ = "D"

_CYCLES: dict[str, int | None] = {}
for _aliases, _cycle in (
        (("s", "S"), 3600),
        (("min", "T"), 1440),
        (("h", "H"), 24),
        (("D",), 7),
        (("B", "C"), 5),
        (("W",), 52),
        (("SM", "SMS", "SME"), 24),
        (("M", "MS", "ME", "BM", "BMS", "BME", "CBM", "CBMS", "CBME"), 12),
        (("Q", "QS", "QE", "BQ", "BQS", "BQE"), 4),
        (("Y", "YS", "YE", "A", "AS", "BA", "BAS", "BY", "BYS", "BYE"), None),
        (("ms", "us", "ns", "L", "U", "N"), None)):
    for _alias in _aliases:
        _CYCLES[_alias] = _cycle

_ALIAS = re.compile(r"\s*(\d*)\s*([A-Za-z]+)(?:-[A-Za-z]+)?\s*")


def period_of_freq(freq: str) -> int | None:
    """The seasonal period of a frequency alias (None: no seasonal period).

    Raises ValueError for a text that is not a known alias."""
    m = _ALIAS.fullmatch(str(freq))
    if not m or m[2] not in _CYCLES:
        raise ValueError(f"unknown frequency {freq!r}")
    multiple = int(m[1]) if m[1] else 1
    cycle = _CYCLES[m[2]]
    if cycle is None or multiple < 1 or cycle % multiple:
        return None
    period = cycle // multiple
    return period if period >= 2 else None


def parse_period(value: Any) -> int | None | str:
    """--period: an integer >= 2, "none" (no seasonal period) or None (from
    the frequency, returned as "auto")."""
    if value is None:
        return "auto"
    if isinstance(value, str):
        text = value.strip().lower()
        if text == "none":
            return None
        try:
            value = int(text)
        except ValueError:
            raise ConfigError(f"--period: expected an integer >= 2 or 'none', got {value!r}") from None
    if isinstance(value, bool) or not isinstance(value, int) or value < 2:
        raise ConfigError(f"--period: expected an integer >= 2 or 'none', got {value!r}")
    return value


@dataclass(frozen=True)
class PeriodChoice:
    period: int | None
    source: str  # how it was chosen, said in the report

    def describe(self) -> str:
        shown = "none" if self.period is None else str(self.period)
        return f"{shown} ({self.source})"


def group_freq(entry: dict[str, Any]) -> tuple[str, str]:
    """A group's frequency and where it came from: its entry in the resolved
    description, else its generator's declaration, else the default."""
    from tidemark.catalog import CATALOG

    if entry.get("freq"):
        return str(entry["freq"]), "the dataset's description"
    spec = CATALOG.get(str(entry.get("type")))
    if spec is not None:
        from tidemark.calendar import default_frequency

        return (default_frequency(spec, entry.get("params")),
                f"the {entry.get('type')} generator's default")
    return DEFAULT_FREQ, "the default frequency"


def choose_period(requested: int | None | str, entry: dict[str, Any]) -> PeriodChoice:
    """The period of one generator group: --period when given, else its frequency's."""
    if requested != "auto":
        return PeriodChoice(requested if isinstance(requested, int) else None, "--period")
    freq, origin = group_freq(entry)
    try:
        period = period_of_freq(freq)
    except ValueError:
        return PeriodChoice(None, f"unknown frequency {freq!r} from {origin}")
    return PeriodChoice(period, f"frequency {freq!r} from {origin}")


def whole_period(requested: int | None | str, choices: list[PeriodChoice],
                 sizes: list[int]) -> PeriodChoice:
    """The period of the whole-dataset comparison: --period, the groups'
    common period, or else the period of the groups holding the most series."""
    if requested != "auto":
        return choices[0] if choices else PeriodChoice(None, "--period")
    periods = {c.period for c in choices}
    if len(periods) == 1:
        first = choices[0]
        return PeriodChoice(first.period, first.source if len(choices) == 1
                            else "every group's frequency")
    totals: dict[int | None, int] = {}
    for c, n in zip(choices, sizes):
        totals[c.period] = totals.get(c.period, 0) + n
    best = max(totals, key=lambda p: (totals[p], -[c.period for c in choices].index(p)))
    return PeriodChoice(best, "the period of the groups holding most series")
