"""Figures: per-round values, medians and ratios."""

import math
import statistics

from .config import NAN


def is_number(x):
    return x is not None and not math.isnan(x)


def median(values):
    values = [v for v in values if is_number(v)]
    return statistics.median(values) if values else NAN


def ratio(a, b):
    return a / b if is_number(a) and is_number(b) and b != 0 else NAN


def fmt(x, digits=1):
    return f"{x:.{digits}f}" if is_number(x) else "n/a"


def goal_met(x, op, limit):
    if not is_number(x):
        return "n/a"
    return "yes" if (x >= limit if op == ">=" else x <= limit) else "**no**"


class Series:
    """One figure of several targets (servers), round by round."""

    def __init__(self):
        self.values = {}   # target -> {round: value}

    def add(self, target, rnd, value):
        self.values.setdefault(target, {})[rnd] = value

    def drop(self, target):
        """Forgets a target whose figures no longer count (its server died)."""
        self.values.pop(target, None)

    def median(self, target):
        return median(self.values.get(target, {}).values())

    def ratios_by_round(self, a, b):
        """{round: a / b} over the rounds both were measured in."""
        va, vb = self.values.get(a, {}), self.values.get(b, {})
        return {k: ratio(va[k], vb[k]) for k in sorted(va)
                if k in vb and is_number(ratio(va[k], vb[k]))}

    def ratios(self, a, b):
        return list(self.ratios_by_round(a, b).values())

    def ratio(self, a, b):
        return median(self.ratios(a, b))


def fmt_spread(ratios, digits=2):
    """A median ratio with the lowest and highest in brackets."""
    if not ratios:
        return "n/a"
    text = fmt(median(ratios), digits)
    if len(ratios) > 1:
        text += f" ({fmt(min(ratios), digits)}–{fmt(max(ratios), digits)})"
    return text


def parse_figures(line):
    """The key=value figures of one chatload line; numbers as floats."""
    figures = {}
    for word in line.split():
        key, _, value = word.partition("=")
        try:
            figures[key] = float(value)
        except ValueError:
            figures[key] = value
    return figures


def rotated(items, rnd):
    """items, starting at a different one each round."""
    k = rnd % len(items) if items else 0
    return items[k:] + items[:k]


def round_order(groups, rnd):
    """The targets of one round: the groups rotated from round to round, the
    members of a group (the same server on the two binaries) side by side,
    in turn first, so that a comparison between them meets the same
    neighbours' load."""
    order = []
    for group in rotated(groups, rnd):
        order += group[::-1] if rnd % 2 else group
    return order

