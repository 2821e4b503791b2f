"""The package's own exceptions and warnings for bad input and missing extras."""

from __future__ import annotations

import importlib
import sys
import warnings
from types import FrameType, ModuleType


class ConfigError(Exception):
    """A problem with the dataset description, named by its key or flag."""


class NeedsExtra(ConfigError):
    """An optional dependency is missing."""


class ParameterError(ValueError):
    """A generator parameter outside its allowed values.

    ``key`` names the parameter (``"seasonality_period"``, ``"alpha_arr[2]"``)
    and ``reason`` says what is allowed (``"must be >= 1, got 0"``); the
    message is both, so it reads ``seasonality_period must be >= 1, got 0``.
    """

    def __init__(self, key: str, reason: str) -> None:
        super().__init__(f"{key} {reason}")
        self.key = key
        self.reason = reason


class ParameterWarning(UserWarning):
    """A parameter that is allowed but probably not meant: a non-stationary
    autoregression, a GARCH persistence of 1 or more.  Silence it with
    ``warnings.simplefilter("ignore", tidemark.ParameterWarning)`` (or
    ``tidemark generate --no-warnings``)."""


def warn_parameter(message: str) -> None:
    """Issue a ``ParameterWarning`` attributed to the first caller outside tidemark."""
    level = 1
    frame: FrameType | None = sys._getframe(1)
    while frame is not None and frame.f_globals.get("__name__", "").startswith("tidemark"):
        frame, level = frame.f_back, level + 1
    warnings.warn(ParameterWarning(message), stacklevel=level)


def require(module: str, extra: str, what: str) -> ModuleType:
    """Import ``module``, or say which extra to install for ``what``."""
    try:
        return importlib.import_module(module)
    except ImportError:
        raise NeedsExtra(f"{what} needs {module.split('.')[0]}: "
                         f"pip install 'tidemark[{extra}]'") from None
