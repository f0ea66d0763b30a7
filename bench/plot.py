#!/usr/bin/python3
"""Draws the benchmarks' pictures from their own output.

    bench/plot.py [OUTPUT_FOLDER] [LOG ...]

reads the lines that begin with "@ " (one JSON object each, which the grab
cycle, clicker rate and start-up reliability benchmarks print beside their
tables) from each LOG, or from build/bench.log, which ./dev.sh bench writes,
and draws into OUTPUT_FOLDER (build/bench-pictures unless given):

    grab-cycle.png    the grab cycle's time against the rooms, for each count of windows
    startup.png       every start's time to its window, the test build against a plain window
    click-rate.png    the clicks received a second against the slider's period

A picture whose benchmark left no lines is not drawn. Debian's
python3-matplotlib draws them (Debian's own python3, hence the first line).
"""
import json
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (after the backend is chosen)

ROOT = pathlib.Path(__file__).resolve().parent.parent


def read_rows(logs):
    """The rows, each with the load average bench/run.sh saw before its benchmark."""
    rows = []
    for log in logs:
        load = None
        for line in pathlib.Path(log).read_text(encoding="utf-8", errors="replace").splitlines():
            line = line.strip()
            if not line.startswith("@ "):
                continue
            row = json.loads(line[2:])
            if row["bench"] == "load":
                load = row["load_average"]
            else:
                rows.append(dict(row, load=load))
    return rows


def under_load(rows):
    """The load the rows met, for a picture's title."""
    loads = sorted({r["load"] for r in rows if r.get("load") is not None})
    if not loads:
        return ""
    shown = f"{loads[0]:g}" if len(loads) == 1 else f"{loads[0]:g}–{loads[-1]:g}"
    return f"\n(2 cores, load average {shown} when it began)"


def grab_cycle(rows, out):
    rows = [r for r in rows if r["bench"] == "grab_cycle"]
    if not rows:
        return False
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    for windows in sorted({r["windows"] for r in rows}):
        mine = sorted((r for r in rows if r["windows"] == windows), key=lambda r: r["rooms"])
        rooms = [r["rooms"] for r in mine]
        line, = ax.plot(rooms, [r["cycle_ms"] for r in mine], marker="o", label=f"{windows} windows: cycle")
        ax.plot(rooms, [r["find_ms"] for r in mine], marker=".", linestyle="--", color=line.get_color(),
                label=f"{windows} windows: find")
    ax.set_xlabel("voice-client rooms among the windows")
    ax.set_ylabel("ms (median run)")
    ax.set_title("Grab cycle against the rooms" + under_load(rows), fontsize="medium")
    ax.set_ylim(bottom=0)
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small", ncol=2)
    fig.tight_layout()
    fig.savefig(out / "grab-cycle.png", dpi=100)
    plt.close(fig)
    return True


def startup(rows, out):
    rows = {r["program"]: r for r in rows if r["bench"] == "startup_reliability"}
    if not rows:
        return False
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    for program, row in sorted(rows.items()):
        seconds = sorted(ms / 1000 for ms in row["ms"])
        if not seconds:
            continue
        share = [(i + 1) / len(seconds) for i in range(len(seconds))]
        median = seconds[len(seconds) // 2]
        ax.step(seconds, share, where="post",
                label=f"{program}: {len(seconds)} starts, median {median:.2f} s, {row['misses']} missed")
    ax.set_xlabel("process start to visible window, s")
    ax.set_ylabel("share of starts at most this long")
    ax.set_title("Start to window, the test build against a plain window" + under_load(list(rows.values())),
                 fontsize="medium")
    ax.set_xlim(left=0)
    ax.set_ylim(0, 1.02)
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small", loc="lower right")
    fig.tight_layout()
    fig.savefig(out / "startup.png", dpi=100)
    plt.close(fig)
    return True


def click_rate(rows, out):
    rows = [r for r in rows if r["bench"] == "click_rate"]
    if not rows:
        return False
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    periods = sorted({r["slider_ms"] for r in rows})
    ax.plot(periods, [1000 / p for p in periods], color="grey", linewidth=4, alpha=0.35, label="asked (1000 / slider)")
    names = {"background": "clicker, background", "foreground": "clicker, foreground",
             "SetTimer": "a plain window timer, for comparison"}
    for mode in ("background", "foreground", "SetTimer"):
        mine = sorted((r for r in rows if r["mode"] == mode), key=lambda r: r["slider_ms"])
        if mine:
            ax.plot([r["slider_ms"] for r in mine], [r["received_per_s"] for r in mine], marker="o",
                    linestyle=":" if mode == "SetTimer" else "-", label=names[mode])
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("slider, ms per click")
    ax.set_ylabel("clicks (ticks) a second")
    ax.set_title("Clicker rate against the slider" + under_load(rows), fontsize="medium")
    ax.grid(alpha=0.3, which="both")
    ax.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(out / "click-rate.png", dpi=100)
    plt.close(fig)
    return True


def main(argv):
    out = pathlib.Path(argv[1]) if len(argv) > 1 else ROOT / "build" / "bench-pictures"
    logs = argv[2:] or [ROOT / "build" / "bench.log"]
    rows = read_rows(logs)
    out.mkdir(parents=True, exist_ok=True)
    drawn = [name for name, draw in (("grab-cycle.png", grab_cycle), ("startup.png", startup),
                                     ("click-rate.png", click_rate)) if draw(rows, out)]
    if not drawn:
        print("plot: no benchmark lines (\"@ {...}\") in " + ", ".join(map(str, logs)), file=sys.stderr)
        return 1
    for name in drawn:
        print(f"plot: {out / name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
