"""The calendar of a series: a frequency and a start timestamp.

A frequency is a pandas offset alias with an optional multiple: ``"s"``,
``"min"``, ``"h"``, ``"D"`` (fixed steps), ``"W"`` or ``"W-MON"`` ...
(weeks ending on that day, Sunday by default), and the month-based
``"M"``/``"ME"``/``"MS"``, ``"Q"``/``"QE"``/``"QS"``, ``"Y"``/``"YE"``/``"YS"``
(periods at the end, or with ``S`` at the start, of months, quarters and
years; ``"M"``, ``"Q"`` and ``"Y"`` are the spellings ``pandas.Period`` and
GluonTS take, the ``E`` forms those ``pandas.date_range`` takes).

A series' start is drawn from its own seed word inside its group's range of
starts [first, last], on the frequency's grid: ``first`` itself for a fixed
step (moved forward to the next anchor for weeks, months, quarters and
years), plus k steps, k = ((word >> 32) * K) >> 32 where K >= 1 is the
number of grid points in the range (1 when none is: the first anchor).  Timestamps are whole seconds, naive
(no time zone).

Seasonal periods may be given as calendar durations in the same notation:
``"1D"`` with hourly data is 24 steps, ``"1Y"`` with monthly data 12.
"""

from __future__ import annotations

import datetime as _dt
import re
from dataclasses import dataclass

import numpy as np

from tidemark.errors import ConfigError

DEFAULT_START = "2020-01-01T00:00:00"
_FIXED = {"s": 1, "min": 60, "h": 3600, "D": 86400}
_WEEKDAYS = ("MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN")
_MONTHS = {"M": 1, "Q": 3, "Y": 12}
_ALIAS = re.compile(r"(\d*)(s|min|h|D|W(?:-([A-Z]{3}))?|([MQY])(E|S)?)")
ALIASES = ("s", "min", "h", "D", "W", "W-MON ... W-SUN", "M", "ME", "MS", "Q", "QE", "QS",
           "Y", "YE", "YS")
MAX_STEPS = 2**32  # whole steps a range of starts may span


@dataclass(frozen=True)
class Frequency:
    alias: str
    seconds: int = 0  # fixed step, or 0 for a month-based one
    months: int = 0  # month-based step
    weekday: int = -1  # weeks: the anchor (Monday 0)
    at_start: bool = False  # month-based: first day (True) or last day of the period

    @property
    def fixed(self) -> bool:
        return self.seconds > 0


def parse_frequency(text, key: str) -> Frequency:
    if not isinstance(text, str):
        raise ConfigError(f"{key}: expected a frequency such as \"h\" or \"D\", got {text!r}")
    m = _ALIAS.fullmatch(text.strip())
    if not m or (m[1] and int(m[1]) == 0):
        raise ConfigError(f"{key}: unknown frequency {text!r} (valid: an optional "
                          f"multiple and one of {', '.join(ALIASES)})")
    count = int(m[1] or 1)
    unit = m[2]
    if unit in _FIXED:
        return Frequency(text.strip(), seconds=count * _FIXED[unit])
    if unit.startswith("W"):
        day = m[3] or "SUN"
        if day not in _WEEKDAYS:
            raise ConfigError(f"{key}: unknown weekday in {text!r} (valid: "
                              f"{', '.join(_WEEKDAYS)})")
        return Frequency(text.strip(), seconds=count * 7 * 86400,
                         weekday=_WEEKDAYS.index(day))
    return Frequency(text.strip(), months=count * _MONTHS[m[4]], at_start=m[5] == "S")


def parse_timestamp(value, key: str) -> int:
    """Seconds since 1970-01-01 of a date or date-time (TOML literal or ISO text)."""
    if isinstance(value, _dt.datetime):
        if value.tzinfo is not None:
            raise ConfigError(f"{key}: give a time without time zone, got {value}")
        value = value.isoformat()
    elif isinstance(value, _dt.date):
        value = value.isoformat()
    if not isinstance(value, str):
        raise ConfigError(f"{key}: expected a date such as \"2020-01-01\", got {value!r}")
    try:
        stamp = np.datetime64(value.strip().replace(" ", "T"), "s")
    except ValueError:
        raise ConfigError(f"{key}: not a date or date-time: {value!r}") from None
    if np.isnat(stamp) or not -(2**40) < int(stamp.astype(np.int64)) < 2**40:
        raise ConfigError(f"{key}: date out of range: {value!r}")
    return int(stamp.astype(np.int64))


def format_timestamp(seconds: int) -> str:
    return str(np.datetime64(seconds, "s"))


def parse_start(value, key: str) -> tuple[int, int]:
    """A fixed start or a range [first, last], as seconds."""
    if isinstance(value, (list, tuple)):
        if len(value) != 2:
            raise ConfigError(f"{key}: expected a date or [first, last], got {value!r}")
        first, last = (parse_timestamp(v, f"{key}[{i}]") for i, v in enumerate(value))
        if last < first:
            raise ConfigError(f"{key}: the last start comes before the first, got {value!r}")
        return first, last
    first = parse_timestamp(value, key)
    return first, first


def describe_start(start: tuple[int, int]):
    first, last = start
    return format_timestamp(first) if first == last else [format_timestamp(first),
                                                          format_timestamp(last)]


# Until every catalog declaration names its frequency: hourly for what follows
# the clock, daily for the rest, monthly where the default season is 12.
_FALLBACK_FREQ = {
    "seasonal": "M", "sarima": "M", "ets": "M", "poisson_process": "h",
    "hawkes_process": "h", "energy_load": "h", "vital_signs": "min", "clickstream": "h",
    "gaussian_process": "h", "chaotic_system": "s",
}


def default_frequency(spec) -> str:
    """The frequency of a generator's series unless its group names one."""
    return getattr(spec, "freq", None) or _FALLBACK_FREQ.get(spec.name, "D")


# --- the grid of starts ------------------------------------------------------------------

def _month_index(seconds: int) -> tuple[int, bool]:
    """Months since 1970-01 of a time, and whether it is midnight on the 1st."""
    month = np.datetime64(seconds, "s").astype("datetime64[M]")
    exact = int(month.astype("datetime64[s]").astype(np.int64)) == seconds
    return int(month.astype(np.int64)), exact


def _period_month_seconds(months: np.ndarray, at_start: bool) -> np.ndarray:
    """Midnight of the first (or the last) day of month index ``months``."""
    if at_start:
        return months.astype("datetime64[M]").astype("datetime64[s]").astype(np.int64)
    next_first = (months + 1).astype("datetime64[M]").astype("datetime64[D]")
    return (next_first - np.timedelta64(1, "D")).astype("datetime64[s]").astype(np.int64)


class StartGrid:
    """The possible starts of one group: first + k * step, k in [0, count)."""

    def __init__(self, freq: Frequency, start: tuple[int, int], key: str):
        first, last = start
        self.freq = freq
        if freq.fixed:
            if freq.weekday >= 0:  # move to the anchor day, midnight
                day = -(-first // 86400)
                if day * 86400 != first:
                    first = day * 86400
                weekday = (day + 3) % 7  # 1970-01-01 was a Thursday
                first += ((freq.weekday - weekday) % 7) * 86400
            self.first = first
            self.count = max(1, (last - first) // freq.seconds + 1)
        else:
            self.first = self._first_month(first, freq)
            month, _ = _month_index(last)
            if _period_month_seconds(np.array([month]), freq.at_start)[0] > last:
                month -= 1  # the anchor day of last's own month comes after it
            self.count = max(1, (month - self.first) // freq.months + 1)
        if self.count > MAX_STEPS:
            raise ConfigError(f"{key}: the range spans more than 2**32 steps of "
                              f"{freq.alias!r}; narrow it or use a coarser frequency")

    @staticmethod
    def _first_month(first: int, freq: Frequency) -> int:
        """The first month index, aligned to the period (quarters start in
        January, April, July, October; years in January), whose anchor day
        is not before ``first``."""
        month, exact = _month_index(first)
        step = min(freq.months, 12) if freq.months in (3, 12) else 1
        if freq.at_start:
            if not exact:
                month += 1
            return month + (-month) % step
        month += (-(month + 1)) % step  # a period ends on the last month of its quarter/year
        end = _period_month_seconds(np.array([month]), False)[0]
        return month if end >= first else month + step

    def starts(self, words: np.ndarray) -> np.ndarray:
        """Start seconds from the start words (uint64)."""
        if self.count == 1:
            k = np.zeros(words.size, dtype=np.int64)
        else:
            k = ((words >> np.uint64(32)) * np.uint64(self.count) >> np.uint64(32)).astype(
                np.int64)
        if self.freq.fixed:
            return self.first + k * self.freq.seconds
        return _period_month_seconds(self.first + k * self.freq.months, self.freq.at_start)


# --- seasonal periods in calendar terms --------------------------------------------------

def period_steps(text: str, freq: Frequency, key: str, whole: bool) -> float:
    """A calendar duration (``"1D"``, ``"7D"``, ``"1Y"``) in steps of ``freq``."""
    duration = parse_frequency(text, key)
    if duration.fixed != freq.fixed:
        raise ConfigError(f"{key}: {text!r} cannot be counted in steps of {freq.alias!r}")
    ratio = (duration.seconds / freq.seconds if freq.fixed
             else duration.months / freq.months)
    if ratio <= 0 or (whole and ratio != int(ratio)):
        raise ConfigError(f"{key}: {text!r} is not a whole number of {freq.alias!r} steps")
    return int(ratio) if ratio == int(ratio) else ratio
