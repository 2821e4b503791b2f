"""Command-line tool: labelled synthetic time series datasets.

    tidemark generate    build a dataset (.npz file, Parquet or Arrow shards)
    tidemark generators  list the generators, their parameters and defaults
    tidemark preview     draw a few series of a dataset with their labels
    tidemark report      how close a dataset is to real series (HTML and JSON)

Every problem is reported on one line naming the key or flag: exit code 2
for bad input (found before any work starts), 1 for a failure while
running, 130 when interrupted.
"""

from __future__ import annotations

import argparse
import math
import os
import re
import shutil
import sys
import time
from pathlib import Path

from tidemark.calendar import DEFAULT_START
from tidemark.catalog import CATALOG
from tidemark.description import (
    ANOMALY_TYPES, CHANGEPOINT_TYPES, DTYPES, FLAG_OF, FORMATS, LIST_FLAGS, MISSING_PATTERNS,
    ORDERS, PATTERN_KEYS, Plan, build_plan, compressions, suggest,
)
from tidemark.errors import ConfigError, require
from tidemark.generation import RunStats
from tidemark.patterns import ANOMALY_KINDS

EXIT_BAD_INPUT = 2
EXIT_FAILED = 1
EXIT_INTERRUPTED = 130


class Failure(Exception):
    """A failure while running (exit code 1)."""


class Parser(argparse.ArgumentParser):
    """argparse with one-line errors (no usage dump) and exit code 2."""

    def error(self, message):
        raise ConfigError(message)


# --- checks before the run ------------------------------------------------------------

def _gib(n: float) -> str:
    return f"{n / 2**30:.1f} GiB"


def _physical_memory() -> int | None:
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        return None


def resolve_output(args, plan: Plan) -> tuple[str, Path]:
    text = args.output or plan.output
    fmt = plan.format
    if fmt is None:
        fmt = "npz" if text is None or text.endswith(".npz") else "parquet"
    path = Path(text or ("dataset.npz" if fmt == "npz" else "dataset"))
    flag = "--output" if args.output else "output"
    parent = path.absolute().parent
    if not parent.is_dir():
        raise ConfigError(f"{flag}: directory {parent} does not exist")
    if not os.access(parent, os.W_OK):
        raise ConfigError(f"{flag}: directory {parent} is not writable")
    if fmt == "npz" and path.is_dir():
        raise ConfigError(f"{flag}: {path} is a directory (npz output is one file)")
    if fmt != "npz" and path.exists() and not path.is_dir():
        raise ConfigError(f"{flag}: {path} is a file ({fmt} output is a directory of shards)")
    if plan.compression is not None and plan.compression not in compressions(fmt):
        where = "--compression" if args.compression else "compression"
        valid = compressions(fmt)
        raise ConfigError(f"{where}: {fmt} files take {', '.join(valid[:-1])} or {valid[-1]}, "
                          f"not {plan.compression!r}")
    return fmt, path


def parse_shard(text: str | None, plan: Plan) -> list[int] | None:
    if text is None:
        return None
    m = re.fullmatch(r"(\d+)/(\d+)", text.strip())
    if not m:
        raise ConfigError(f"--shard: expected K/N (0 <= K < N), got {text!r}")
    k, n = int(m[1]), int(m[2])
    if n != plan.n_shards:
        raise ConfigError(f"--shard: this dataset has {plan.n_shards} shards of "
                          f"{plan.shard_size} series, not {n}")
    if not 0 <= k < n:
        raise ConfigError(f"--shard: K must be in [0, {n - 1}], got {k}")
    return [k]


def check_resources(plan: Plan, fmt: str, path: Path, shards: list[int] | None,
                    from_flags: bool = False) -> None:
    longest = max(g.length[1] for g in plan.groups)
    memory = _physical_memory()
    chunk_bytes = 8 * longest * min(plan.chunk_size, max(plan.total, 1))
    if memory and 3 * chunk_bytes > memory:
        raise ConfigError(f"--chunk-size / chunk_size: a chunk of {plan.chunk_size} series of up to {longest} "
                          f"values needs about {_gib(3 * chunk_bytes)}, more than this "
                          f"machine's {_gib(memory)}")
    if shards is None:
        series = plan.total
        mean = sum(g.n_series * (g.length[0] + g.length[1]) / 2 for g in plan.groups)
        values = mean
    else:
        a, b = plan.shard_range(shards[0])
        series = b - a
        values = series * (longest if plan.total else 0)
    per_value = (4 if plan.dtype == "float32" else 8) + (3 if plan.label_masks else 0)
    needed = values * per_value * (1.1 if fmt == "npz" else 1.0) + 96 * series
    existing = path.parent if fmt == "npz" or not path.exists() else path
    free = shutil.disk_usage(existing.absolute() if existing.exists() else ".").free
    if needed > free:
        raise ConfigError(f"{'--n-series' if from_flags else 'n_series'}: the dataset needs about {_gib(needed)} on disk, only "
                          f"{_gib(free)} free in {existing.absolute()}")


def preflight(plan: Plan, from_flags: bool = False) -> None:
    """Generate the first series of each group, shortened, to report bad
    generator parameters as bad input before the run starts."""
    from dataclasses import replace

    from tidemark.generation import generate_chunk, internal_failure

    for index, (group, first) in enumerate(zip(plan.groups, plan.starts)):
        if group.n_series == 0:
            continue
        short = min(group.length[0], 256)
        probe = replace(group, n_series=1, length=(short, short))
        probe_plan = replace(plan, groups=[probe])
        name = (f"--generator {group.spec.name}" if from_flags
                else f"generators[{index}] ({group.spec.name})")
        try:
            generate_chunk(probe_plan, 0, 1, n_workers=1)
        except ValueError as exc:
            raise ConfigError(f"{name}: {exc}") from None
        except BaseException as exc:
            if internal_failure(exc):
                raise ConfigError(f"{name}: {exc}") from None
            raise


# --- progress -----------------------------------------------------------------------------

def _duration(seconds: float) -> str:
    if not math.isfinite(seconds):
        return "?"
    seconds = int(seconds + 0.5)
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h}:{m:02d}:{s:02d}" if h else f"{m}:{s:02d}"


class Progress:
    """Rate and ETA: redrawn in place on a terminal, plain periodic lines otherwise."""

    def __init__(self, stream, quiet: bool = False, interval: float | None = None):
        self.stream = stream
        self.quiet = quiet
        self.tty = bool(getattr(stream, "isatty", lambda: False)())
        self.interval = interval if interval is not None else (0.2 if self.tty else 10.0)
        self.start = time.perf_counter()
        self.last = self.start
        self.totals = RunStats()
        self.done = 0

    def __call__(self, done: int, total: int, stats: RunStats) -> None:
        self.done = done
        self.totals = self.totals + stats
        now = time.perf_counter()
        if self.quiet or (now - self.last < self.interval and done != total):
            return
        self.last = now
        elapsed = now - self.start
        rate = done / elapsed if elapsed > 0 else float("inf")
        eta = (total - done) / rate if rate > 0 else float("inf")
        text = (f"{done:,}/{total:,} series ({100 * done / max(total, 1):.0f}%), "
                f"{rate:,.0f} series/s, ETA {_duration(eta)}")
        if self.tty:
            self.stream.write(f"\r  {text}   " + ("\n" if done == total else ""))
        else:
            self.stream.write(f"tidemark: {text}\n")
        self.stream.flush()


# --- commands ---------------------------------------------------------------------------------

class Interrupted(KeyboardInterrupt):
    """Ctrl-C, with what it left on disk."""


def _left_on_disk(stopped, path: Path) -> str:
    """What an interrupted or failed whole run left, truthfully."""
    if stopped.partial is None:
        return f"nothing half-written was left; {path} is as it was"
    return (f"{path} is as it was; {stopped.kept} of {stopped.n_shards} shards are finished "
            f"in {stopped.partial} (rerun with --resume to write only the others)")


def _write(plan: Plan, fmt: str, path: Path, shards, args, progress) -> tuple[str, str]:
    """What was written, and a note on the shards a resumed run kept."""
    from tidemark.io.npz import write_npz
    from tidemark.io.shards import Interrupted as Stopped
    from tidemark.io.shards import prepare_directory, write_dataset, write_shards

    if fmt == "npz":
        write_npz(plan, path, progress=progress)
        return str(path), ""
    if shards is not None:
        prepare_directory(plan, fmt, path, force=args.force)
        return str(write_shards(plan, fmt, path, shards, progress)[0]), ""
    try:
        kept = write_dataset(plan, fmt, path, force=args.force, resume=args.resume,
                             progress=progress)
    except Stopped as stopped:
        cause = stopped.cause
        if isinstance(cause, KeyboardInterrupt):
            raise Interrupted(_left_on_disk(stopped, path)) from None
        if isinstance(cause, (MemoryError, OSError, ValueError)):
            raise Failure(f"{_failure_text(cause, path)}; {_left_on_disk(stopped, path)}"
                          ) from None
        raise cause from None
    note = ""
    if kept:
        series = sum(b - a for a, b in map(plan.shard_range, kept))
        note = f" (kept from the interrupted run: {len(kept)} shards, {series} series)"
    return f"{path}{os.sep}", note


def _failure_text(exc: BaseException, path: Path) -> str:
    if isinstance(exc, MemoryError):
        return "out of memory while generating; lower chunk_size (--chunk-size)"
    if isinstance(exc, OSError):
        return f"writing {exc.filename or path}: {exc.strerror or exc}"
    return str(exc)


def cmd_generate(args) -> int:
    plan = build_plan(args)
    fmt, path = resolve_output(args, plan)
    if fmt != "npz":
        require("pyarrow.parquet", "parquet", f"{fmt.capitalize()} output")
        shards = parse_shard(args.shard, plan)
        if args.resume and shards is not None:
            raise ConfigError("--resume: only for a whole run (each --shard is written whole)")
    else:
        for flag, given in (("--shard", args.shard is not None), ("--resume", args.resume)):
            if given:
                raise ConfigError(f"{flag}: only for a directory of shards "
                                  "(--format parquet or arrow)")
        shards = None
    from_flags = getattr(args, "from_flags", False)
    check_resources(plan, fmt, path, shards, from_flags)
    preflight(plan, from_flags)

    progress = Progress(sys.stderr, quiet=args.quiet)
    start = time.perf_counter()
    try:
        written, note = _write(plan, fmt, path, shards, args, progress)
    except ConfigError:
        raise
    except (MemoryError, OSError, ValueError) as exc:
        raise Failure(_failure_text(exc, path)) from None
    seconds = time.perf_counter() - start
    n, t = progress.done, progress.totals
    print(f"wrote {written}: {n} series, {t.values} values, {t.changepoints} changepoints, "
          f"{sum(t.anomalies)} anomalies, {t.missing} missing values in {seconds:.3f} s "
          f"({n / seconds if seconds > 0 else float('inf'):.0f} series/s){note}")
    for line in label_summary(t):
        print(f"  {line}")
    return 0


def _percent(part: float, whole: float) -> str:
    return f"{100 * part / whole:.2f}%" if whole else "-"


def label_summary(t: RunStats) -> list[str]:
    """The labels made and the rates achieved, beside what was asked for."""
    lines = []
    if t.changepoints_drawn:
        merged = t.changepoints_drawn - t.changepoints
        lines.append(f"changepoints: {t.changepoints}" + (
            f" ({merged} drawn at a position already taken, merged)" if merged else ""))
    if t.anomaly_scope:
        kinds = ", ".join(f"{k} {c}" for k, c in zip(ANOMALY_KINDS, t.anomalies))
        undone = t.anomalies_drawn - sum(t.anomalies)
        lines.append(
            f"anomalies: {kinds} = {_percent(sum(t.anomalies), t.anomaly_scope)} of positions "
            f"(asked {_percent(t.anomalies_asked, t.anomaly_scope)}, "
            f"{_percent(t.anomalies_drawn, t.anomaly_scope)} after rounding each series' count "
            f"down), covering {_percent(t.anomalous_points, t.anomaly_scope)} of values"
            + (f"; {undone} undone by the domain, not labelled" if undone else ""))
    if t.missing_scope:
        lines.append(f"missing values: {_percent(t.missing, t.missing_scope)} of values "
                     f"(asked {_percent(t.missing_asked, t.missing_scope)})")
    return lines


def cmd_generators(args) -> int:
    names = args.names or list(CATALOG)
    for name in names:
        if name not in CATALOG:
            raise ConfigError(f"generators: unknown generator {name!r}{suggest(name, CATALOG)}")
    out = []
    for name in names:
        spec = CATALOG[name]
        out.append(f"{spec.name} (batch code {spec.gen_type})")
        for key, default in spec.scalars:
            out.append(f"    {key} = {default}")
        for key, default in spec.arrays:
            out.append(f"    {key} = [{', '.join(str(v) for v in default)}]")
    if not args.names:
        out.append("")
        out.append("patterns (the [patterns] table; defaults in parentheses)")
        for key, spec in PATTERN_KEYS.items():
            default = "" if spec.default is None else f" ({_toml(spec.default)})"
            choices = f"; one of {', '.join(spec.choices)}" if spec.choices else ""
            out.append(f"    {key}{default}: {spec.help}{choices}")
    print("\n".join(out))
    return 0


def _toml(value) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, list):
        return "[" + ", ".join(_toml(v) for v in value) + "]"
    return str(value)


def cmd_preview(args) -> int:
    from tidemark.io.reader import load_dataset
    from tidemark.preview import draw

    try:
        dataset = load_dataset(args.dataset)
    except FileNotFoundError:
        raise ConfigError(f"DATASET: {args.dataset} does not exist") from None
    except (ValueError, KeyError, OSError) as exc:
        raise ConfigError(f"DATASET: {exc}") from None
    if args.series:
        try:
            indices = [int(v) for v in args.series.split(",") if v.strip()]
        except ValueError:
            raise ConfigError(f"--series: expected indices like 0,5,9, got {args.series!r}") from None
        for i in indices:
            if not 0 <= i < len(dataset):
                raise ConfigError(f"--series: {i} out of range (the dataset has {len(dataset)})")
    else:
        indices = list(range(min(args.n, len(dataset))))
    out = Path(args.output)
    if not out.absolute().parent.is_dir():
        raise ConfigError(f"--output: directory {out.absolute().parent} does not exist")
    draw(dataset, indices, out)
    print(f"wrote {out}: {len(indices)} series")
    return 0


def cmd_report(args) -> int:
    from tidemark.reporting import report

    try:
        summary = report(args.dataset, args.reference, args.output, json=args.json,
                         period=args.period, n_workers=args.n_workers, id_column=args.id_column,
                         time_column=args.time_column, value_column=args.value_column)
    except MemoryError:
        raise Failure("out of memory while computing the report") from None
    except OSError as exc:
        raise Failure(f"writing {exc.filename or args.output}: {exc.strerror or exc}") from None
    except ValueError as exc:
        raise Failure(str(exc).splitlines()[0] if str(exc) else "ValueError") from None
    written = args.output + (f" and {args.json}" if args.json else "")
    text = f"wrote {written}: {summary['dataset']['n_series']} series"
    if summary["reference"] is not None:
        cov = summary["coverage"]
        text += (f" against {summary['reference']['n_series']} reference series, coverage "
                 + ("undefined" if cov is None else f"{100 * cov:.1f} %"))
    period = summary["period"]["whole_dataset"]
    print(f"{text}, period {'none' if period is None else period}")
    return 0


class VersionAction(argparse.Action):
    """--version: the version and the math backend (which loads the native
    module, so only when asked for)."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS,
                 help="show the version and the math backend, then exit"):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        from tidemark import __version__, math_backend

        print(f"tidemark {__version__}\nmath backend: {math_backend()}")
        parser.exit()


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(prog="tidemark", description=__doc__.splitlines()[0],
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action=VersionAction)
    commands = parser.add_subparsers(dest="command", required=True, parser_class=Parser)

    gen = commands.add_parser(
        "generate", help="generate a labelled dataset",
        description="Generate a labelled dataset from a TOML description (--config) or from "
                    "flags. Output: one .npz file, or a directory of Parquet shards.")
    gen.add_argument("--config", metavar="FILE", help="TOML file describing the dataset")
    gen.add_argument("--output", "-o", metavar="PATH",
                     help="output file (.npz) or directory (Parquet); overrides the config")
    gen.add_argument("--format", choices=FORMATS,
                     help="output format (default: npz for a .npz path, else parquet)")
    gen.add_argument("--compression", metavar="NAME",
                     help="parquet: snappy (default), zstd, lz4, none; arrow: lz4 (default), "
                          "zstd, none")
    gen.add_argument("--dtype", choices=DTYPES, help="values as float64 (default) or float32")
    gen.add_argument("--order", choices=ORDERS,
                     help="interleaved (default): every stretch of the file holds the "
                          "generators in their proportions; grouped: generator after generator")
    gen.add_argument("--seed", type=int, help="master seed; overrides the config")
    gen.add_argument("--n-workers", type=int, metavar="N",
                     help="worker threads, 0 = all processors (never changes the data)")
    gen.add_argument("--chunk-size", type=int, metavar="N",
                     help="series generated at once (and per Parquet row group); overrides "
                          "the config")
    gen.add_argument("--shard-size", type=int, metavar="N",
                     help="series per Parquet shard; overrides the config")
    gen.add_argument("--shard", metavar="K/N",
                     help="write only shard K (0-based) of the N shards of the dataset")
    gen.add_argument("--label-masks", action="store_true", default=None,
                     help="also store per-point label masks")
    gen.add_argument("--force", action="store_true",
                     help="replace a directory that holds another dataset")
    gen.add_argument("--resume", action="store_true",
                     help="finish an interrupted run: keep the shards it finished (checked) "
                          "and write the others")
    gen.add_argument("--quiet", "-q", action="store_true", help="no progress output")
    flags = gen.add_argument_group(
        "describing the dataset with flags (not combinable with --config)")
    flags.add_argument("--generator", action="append", default=[], metavar="NAME[:K=V,...]",
                       help="repeatable; array values as a;b;c; see 'tidemark generators'")
    flags.add_argument("--n-series", type=int, metavar="N", help="series per generator (100)")
    flags.add_argument("--length", metavar="N|MIN:MAX", help="series length or range (500)")
    flags.add_argument("--freq", metavar="ALIAS",
                       help="frequency, a pandas offset alias such as h, D, 15min, W, MS "
                            "(default: each generator's own)")
    flags.add_argument("--start", metavar="DATE[,DATE]",
                       help="start of every series, or a range its start is drawn from "
                            f"({DEFAULT_START[:10]})")
    flags.add_argument("--changepoints", type=int, metavar="N", help="changepoints per series")
    flags.add_argument("--changepoint-type", metavar="TYPE", help=f"one of {', '.join(CHANGEPOINT_TYPES)}")
    for key in LIST_FLAGS:
        flags.add_argument(FLAG_OF[key], metavar="X,Y,...", help=PATTERN_KEYS[key].help)
    flags.add_argument("--anomaly-fraction", type=float, metavar="F",
                       help="share of anomalous positions")
    flags.add_argument("--anomaly-types", metavar="A,B",
                       help=f"from {', '.join(ANOMALY_TYPES)} (spike,dip)")
    for key in ("spike_magnitude", "dip_magnitude", "level_shift_magnitude"):
        flags.add_argument(FLAG_OF[key], type=float, metavar="X",
                           help=f"{PATTERN_KEYS[key].help} ({PATTERN_KEYS[key].default})")
    flags.add_argument("--level-shift-duration", type=int, metavar="N",
                       help=f"{PATTERN_KEYS['level_shift_duration'].help} (10)")
    flags.add_argument("--missing-rate", type=float, metavar="F", help="share of missing values")
    flags.add_argument("--missing-pattern", metavar="PATTERN", help=f"one of {', '.join(MISSING_PATTERNS)} (random)")
    flags.add_argument("--missing-block-size", type=int, metavar="N",
                       help="points per block (block pattern)")
    flags.add_argument("--missing-seasonal-period", type=int, metavar="P",
                       help="period (seasonal pattern, >= 2)")
    flags.add_argument("--magnitudes", metavar="HOW",
                       help="relative (default): amounts in units of each series' scale; "
                            "absolute: as given")
    flags.add_argument("--keep-domain", action=argparse.BooleanOptionalAction, default=None,
                       help="round and clip changed values into the generator's domain "
                            "(default: on)")

    lst = commands.add_parser("generators", help="list generators, parameters and defaults",
                              description="List the generators with their parameters and "
                                          "defaults, and the pattern settings.")
    lst.add_argument("names", nargs="*", metavar="NAME", help="only these generators")

    pre = commands.add_parser("preview", help="draw a few series of a dataset",
                              description="Draw a few series of a dataset with changepoints, "
                                          "anomalies and missing stretches marked "
                                          "(needs matplotlib).")
    pre.add_argument("dataset", metavar="DATASET", help=".npz file or directory of shards")
    pre.add_argument("--output", "-o", default="preview.png", help="image file (preview.png)")
    pre.add_argument("-n", type=int, default=4, help="draw the first N series (4)")
    pre.add_argument("--series", metavar="I,J,...", help="draw these series instead")

    rep = commands.add_parser(
        "report", help="compare a dataset with real series (HTML report)",
        description="Compare the features of a dataset's series with those of real series "
                    "(or describe the dataset alone): distributions per generator group, a "
                    "feature map, distances, coverage and label statistics, in one "
                    "self-contained HTML page (needs the report extra).")
    rep.add_argument("dataset", metavar="DATASET",
                     help=".npz file, or a directory of Parquet or Arrow shards")
    rep.add_argument("--reference", metavar="REAL",
                     help="real series: CSV (one series per column, or long format with id, "
                          "time and value columns), Parquet file or directory, or a tidemark "
                          "dataset")
    rep.add_argument("--output", "-o", default="report.html", help="HTML file (report.html)")
    rep.add_argument("--json", metavar="FILE", help="also write the numbers as JSON")
    rep.add_argument("--period", metavar="P",
                     help="seasonal period of the features on both sides, or 'none' "
                          "(default: from each group's frequency)")
    rep.add_argument("--n-workers", type=int, default=0, metavar="N",
                     help="threads for the features, 0 = all processors")
    rep.add_argument("--id-column", metavar="NAME", help="series id column of a long table")
    rep.add_argument("--time-column", metavar="NAME", help="time column of a table")
    rep.add_argument("--value-column", metavar="NAME", help="value column of a long table")
    return parser


def main(argv: list[str] | None = None) -> int:
    try:
        args = build_parser().parse_args(argv)
        if args.command == "generate":
            return cmd_generate(args)
        if args.command == "generators":
            return cmd_generators(args)
        if args.command == "report":
            return cmd_report(args)
        return cmd_preview(args)
    except ConfigError as exc:
        print(f"tidemark: error: {exc}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except Failure as exc:
        print(f"tidemark: error: {exc}", file=sys.stderr)
        return EXIT_FAILED
    except BrokenPipeError:  # output piped into a reader that closed early
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED
    except KeyboardInterrupt as exc:
        if sys.stderr.isatty():  # end the progress line first
            sys.stderr.write("\n")
        left = exc.args[0] if isinstance(exc, Interrupted) else "nothing half-written was left"
        print(f"tidemark: interrupted; {left}", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BaseException as exc:
        from tidemark.generation import internal_failure
        if internal_failure(exc):
            print(f"tidemark: error: {exc}", file=sys.stderr)
            return EXIT_FAILED
        raise
