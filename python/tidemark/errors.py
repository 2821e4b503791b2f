"""The package's own exceptions for bad input and missing extras."""

from __future__ import annotations

import importlib


class ConfigError(Exception):
    """A problem with the dataset description, named by its key or flag."""


class NeedsExtra(ConfigError):
    """An optional dependency is missing."""


def require(module: str, extra: str, what: str):
    """Import ``module``, or say which extra to install for ``what``."""
    try:
        return importlib.import_module(module)
    except ImportError:
        raise NeedsExtra(f"{what} needs {module.split('.')[0]}: "
                         f"pip install 'tidemark[{extra}]'") from None
