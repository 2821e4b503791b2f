"""The calendar of a series: a frequency and a start timestamp.

A frequency is a pandas offset alias with an optional multiple: ``"ms"``,
``"s"``, ``"min"``, ``"h"``, ``"D"`` (fixed steps), ``"W"`` or ``"W-MON"`` ...
(weeks ending on that day, Sunday by default), ``"B"`` (business days,
Monday to Friday), and the month-based
``"M"``/``"ME"``/``"MS"``, ``"Q"``/``"QE"``/``"QS"``, ``"Y"``/``"YE"``/``"YS"``
(periods at the end, or with ``S`` at the start, of months, quarters and
years; ``"M"``, ``"Q"`` and ``"Y"`` are the spellings ``pandas.Period`` and
GluonTS take, the ``E`` forms those ``pandas.date_range`` takes).

A series' start is drawn from its own seed word inside its group's range of
starts [first, last], on the frequency's grid: ``first`` itself for a fixed
step (moved forward to the next anchor for weeks, months, quarters and
years, to a weekday for business days), plus k steps,
k = ((word >> 32) * K) >> 32 where K >= 1 is the number of grid points in
the range (1 when none is: the first anchor).  Timestamps are whole
milliseconds, naive (no time zone).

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
UNIT = "ms"  # timestamps are int64 milliseconds since 1970-01-01
DAY = 86_400_000
_FIXED = {"ms": 1, "s": 1000, "min": 60_000, "h": 3_600_000, "D": DAY}
_WEEKDAYS = ("MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN")
_MONTHS = {"M": 1, "Q": 3, "Y": 12}
_ALIAS = re.compile(r"(\d*)(ms|s|min|h|D|B|W(?:-([A-Z]{3}))?|([MQY])(E|S)?)")
ALIASES = ("ms", "s", "min", "h", "D", "B", "W", "W-MON ... W-SUN", "M", "ME", "MS", "Q", "QE",
           "QS", "Y", "YE", "YS")
MAX_STEPS = 2**32  # whole steps a range of starts may span


@dataclass(frozen=True)
class Frequency:
    alias: str
    step: int = 0  # fixed step in milliseconds, else 0
    months: int = 0  # month-based step
    business_days: int = 0  # business-day step
    weekday: int = -1  # weeks: the anchor (Monday 0)
    at_start: bool = False  # month-based: first day (True) or last day of the period

    @property
    def fixed(self) -> bool:
        return self.step > 0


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
        return Frequency(text.strip(), step=count * _FIXED[unit])
    if unit == "B":
        return Frequency(text.strip(), business_days=count)
    if unit.startswith("W"):
        day = m[3] or "SUN"
        if day not in _WEEKDAYS:
            raise ConfigError(f"{key}: unknown weekday in {text!r} (valid: "
                              f"{', '.join(_WEEKDAYS)})")
        return Frequency(text.strip(), step=count * 7 * DAY, weekday=_WEEKDAYS.index(day))
    return Frequency(text.strip(), months=count * _MONTHS[m[4]], at_start=m[5] == "S")


def parse_timestamp(value, key: str) -> int:
    """Milliseconds since 1970-01-01 of a date or date-time (TOML literal or ISO text)."""
    if isinstance(value, _dt.datetime):
        if value.tzinfo is not None:
            raise ConfigError(f"{key}: give a time without time zone, got {value}")
        value = value.isoformat()
    elif isinstance(value, _dt.date):
        value = value.isoformat()
    if not isinstance(value, str):
        raise ConfigError(f"{key}: expected a date such as \"2020-01-01\", got {value!r}")
    try:
        stamp = np.datetime64(value.strip().replace(" ", "T"), UNIT)
    except ValueError:
        raise ConfigError(f"{key}: not a date or date-time: {value!r}") from None
    if np.isnat(stamp) or not -(2**50) < int(stamp.astype(np.int64)) < 2**50:
        raise ConfigError(f"{key}: date out of range: {value!r}")
    return int(stamp.astype(np.int64))


def format_timestamp(ms: int) -> str:
    """ISO text, with milliseconds only where there are some."""
    stamp = np.datetime64(ms, UNIT)
    return str(stamp if ms % 1000 else stamp.astype("datetime64[s]"))


def parse_start(value, key: str) -> tuple[int, int]:
    """A fixed start or a range [first, last], as milliseconds."""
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


# Until every catalog declaration names its frequency: business days for
# prices and volatility, months where the default season is 12, the clock for
# load, sensors and clicks, days for the rest.
_FALLBACK_FREQ = {
    "seasonal": "MS", "sarima": "MS", "ets": "MS", "geometric_brownian_motion": "B",
    "jump_diffusion": "B", "garch": "B", "levy_process": "B", "stochastic_volatility": "B",
    "regime_switching": "B", "gaussian_process": "h", "energy_load": "h",
    "vital_signs": "min", "clickstream": "h",
}


def default_frequency(spec, params=None) -> str:
    """The frequency of a generator's series unless its group names one (it
    may follow the parameters, e.g. the hours per step)."""
    if hasattr(spec, "freq_of"):
        numbers = {k: v for k, v in (params or {}).items() if not isinstance(v, str)}
        try:
            return spec.freq_of(numbers)
        except (KeyError, TypeError, ValueError):  # bad parameters are reported later
            return spec.freq
    return getattr(spec, "freq", None) or _FALLBACK_FREQ.get(spec.name, "D")


# --- the grid of starts ------------------------------------------------------------------

def _month_index(ms: int) -> tuple[int, bool]:
    """Months since 1970-01 of a time, and whether it is midnight on the 1st."""
    month = np.datetime64(ms, UNIT).astype("datetime64[M]")
    exact = int(month.astype(f"datetime64[{UNIT}]").astype(np.int64)) == ms
    return int(month.astype(np.int64)), exact


def _days(days: np.ndarray) -> np.ndarray:
    """Midnight of day indices, in milliseconds."""
    return days.astype(np.int64) * DAY


def _period_month_start(months: np.ndarray, at_start: bool) -> np.ndarray:
    """Midnight of the first (or the last) day of month index ``months``."""
    if at_start:
        return _days(months.astype("datetime64[M]").astype("datetime64[D]").astype(np.int64))
    next_first = (months + 1).astype("datetime64[M]").astype("datetime64[D]").astype(np.int64)
    return _days(next_first - 1)


class StartGrid:
    """The possible starts of one group: first + k * step, k in [0, count)."""

    def __init__(self, freq: Frequency, start: tuple[int, int], key: str):
        first, last = start
        self.freq = freq
        if freq.fixed:
            if freq.weekday >= 0:  # move to the anchor day, midnight
                day = -(-first // DAY)
                weekday = (day + 3) % 7  # 1970-01-01 was a Thursday
                first = (day + (freq.weekday - weekday) % 7) * DAY
            self.first = first
            self.count = max(1, (last - first) // freq.step + 1)
        elif freq.business_days:  # the first weekday from first's day on, midnight
            day = np.busday_offset(np.datetime64(-(-first // DAY), "D"), 0, roll="forward")
            self.first = int(day.astype(np.int64))  # a day index
            days = int(np.busday_count(day, np.datetime64(last // DAY + 1, "D")))
            self.count = max(1, (days - 1) // freq.business_days + 1)
        else:
            self.first = self._first_month(first, freq)
            month, _ = _month_index(last)
            if _period_month_start(np.array([month]), freq.at_start)[0] > last:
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
        end = _period_month_start(np.array([month]), False)[0]
        return month if end >= first else month + step

    def starts(self, words: np.ndarray) -> np.ndarray:
        """Start milliseconds from the start words (uint64)."""
        if self.count == 1:
            k = np.zeros(words.size, dtype=np.int64)
        else:
            k = ((words >> np.uint64(32)) * np.uint64(self.count) >> np.uint64(32)).astype(
                np.int64)
        if self.freq.fixed:
            return self.first + k * self.freq.step
        if self.freq.business_days:
            days = np.busday_offset(np.datetime64(self.first, "D"), k * self.freq.business_days)
            return _days(days.astype(np.int64))
        return _period_month_start(self.first + k * self.freq.months, self.freq.at_start)


# --- seasonal periods in calendar terms --------------------------------------------------

def period_steps(text: str, freq: Frequency, key: str, whole: bool) -> float:
    """A calendar duration (``"1D"``, ``"7D"``, ``"1Y"``) in steps of ``freq``."""
    duration = parse_frequency(text, key)
    if freq.business_days and duration.business_days:
        ratio = duration.business_days / freq.business_days
    elif freq.business_days and duration.fixed and duration.step % (7 * DAY) == 0:
        ratio = duration.step // (7 * DAY) * 5 / freq.business_days  # a week: 5 business days
    elif duration.fixed and freq.fixed:
        ratio = duration.step / freq.step
    elif duration.months and freq.months:
        ratio = duration.months / freq.months
    else:
        raise ConfigError(f"{key}: {text!r} cannot be counted in steps of {freq.alias!r}")
    if ratio <= 0 or (whole and ratio != int(ratio)):
        raise ConfigError(f"{key}: {text!r} is not a whole number of {freq.alias!r} steps")
    return int(ratio) if ratio == int(ratio) else ratio
