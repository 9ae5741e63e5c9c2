#!/usr/bin/env python3
"""The floors of src/: each folder includes only its own and lower ones.

    base < rules < core < net < stats < chat < (http | console) < qt < store < window < program < main.cpp

http/ and console/ stand on one level: each may use chat/ and below, and
neither includes the other. Also: Qt Network only in qt/, and the engine
library links neither Network nor Gui nor Widgets.

The state tables are a chain of types, one per floor (CoreState in core/,
PoolState in net/, StatsState in stats/, State in chat/, each deriving
from the one below): code of a floor names no state type of a floor above
it, not even declared ahead or cast to, so it cannot reach those floors'
tables. rules/, below core/, holds no tables and names none of them.

Two programs are built from src/: palaverix, the desktop program (main.cpp
on program/window_program.*, which brings in window/), and palaverixd, the
server alone (palaverixd.cpp), built from every other file. Qt Gui and
Widgets stand only in the desktop program's files; no file of the server
alone includes one of them, and none of the libraries palaverixd is linked
from links Qt Gui, Widgets or the window's libraries.
Prints every breach and exits 1 if any.
Usage: layers.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

# The floors from the ground up; the folders of one entry share a level.
LEVELS = [["base"], ["rules"], ["core"], ["net"], ["stats"], ["chat"], ["http", "console"], ["qt"], ["store"], ["window"], ["program"]]
LEVEL = {folder: n for n, folders in enumerate(LEVELS) for folder in folders}
FLOORS = list(LEVEL)
MAIN = len(LEVELS)  # main.cpp stands on top of every floor

NETWORK = re.compile(r"#include\s*<(QtNetwork/|QTcp|QUdp|QSsl|QLocal(Socket|Server)|QHost|QAbstractSocket|QNetwork)")
WIDGETS = re.compile(
    r"#include\s*<(QtWidgets/|QtGui/|QApplication|QGuiApplication|QWidget|QMainWindow|QMessageBox|QAction|QMenu"
    r"|QDialog|QLabel|QPushButton|QLayout|QBoxLayout|QTabWidget|QLineEdit|QCheckBox|QImage|QPixmap|QIcon|QPainter"
    r"|QFont|QColor|QPalette|QScreen|QWindow|QClipboard|QKeyEvent|QCloseEvent|QShortcut)\b")
# The desktop program's own files beside window/: what only palaverix is built from.
DESKTOP_FILES = {"main.cpp", "program/window_program.h", "program/window_program.cpp"}
# The libraries palaverixd is linked from, and what they must not link.
DAEMON_LIBRARIES = ["palaverixd", "palaverix_program", "palaverix_store", "palaverix_qt", "palaverix_engine"]
DESKTOP_ONLY = re.compile(r"Qt6::(Widgets|Gui)|\bpalaverix_window(_program)?\b")
PROJECT = re.compile(r'#include\s*"([a-z_]+)/')
PROJECT_FILE = re.compile(r'#include\s*"([a-z_]+/[^"]+)"')

# The state type each floor adds to the chain of tables.
STATE_TYPES = {"core": "CoreState", "net": "PoolState", "stats": "StatsState", "chat": "State"}
STRING = re.compile(r'"(?:\\.|[^"\\])*"')


def state_breach(own: int, line: str):
    """The state type of a floor above `own` that `line` names as a type
    (not a member or method of that name, `->State(i)`, nor in a comment
    or a string), or None."""
    names = [name for folder, name in STATE_TYPES.items() if LEVEL[folder] > own]
    code = STRING.sub('""', line).split("//")[0]
    m = re.search(r"(?<![\w.>:])(%s)\b(?!\s*\()" % "|".join(names), code) if names else None
    return m.group(1) if m else None


# The state check's own cases, run before the tree is read: (floor, line,
# the type it must report or None, why).
STATE_CASES = [
    ("net", "void OnPeerClose(PoolState& st, int index);", None, "the floor's own type"),
    ("net", "if (st.TCPIP->State(i) == kClosed) return;", None, "the socket layer's method"),
    ("net", "// hands State::WaitingRequests up", None, "a comment"),
    ("net", "struct State;", "State", "a declaration ahead of chat's type"),
    ("net", "auto& s = static_cast<StatsState&>(st);", "StatsState", "a cast up to the statistics' tables"),
    ("core", "int Limit(const PoolState& st);", "PoolState", "the pool's type below the pool"),
    ("stats", "void F(State* st);", "State", "chat's type by pointer"),
    ("chat", "void F(State& st);", None, "chat's own type"),
    ("base", "void F(CoreState& st);", "CoreState", "no floor's tables in base/"),
    ("rules", "int MaxLinksPerMessage(const CoreState& st);", "CoreState", "the rules read no table"),
]


def state_check_fails():
    for folder, line, expected, why in STATE_CASES:
        found = state_breach(LEVEL[folder], line)
        if found != expected:
            yield f"layers.py's state check on {folder}/ `{line}` ({why}): found {found}, expected {expected}"


def floor_of(path: pathlib.Path, src: pathlib.Path) -> int:
    parts = path.relative_to(src).parts
    return MAIN if len(parts) == 1 else LEVEL[parts[0]]


def breaches(root: pathlib.Path):
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        parts = path.relative_to(src).parts
        if len(parts) > 1 and parts[0] not in FLOORS:
            yield f"{path.relative_to(root)}: folder {parts[0]}/ is no known floor"
            continue
        own = floor_of(path, src)
        folder = parts[0] if len(parts) > 1 else ""
        desktop = folder == "window" or "/".join(parts) in DESKTOP_FILES
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path.relative_to(root)}:{number}"
            m = PROJECT.match(line.strip())
            if m and m.group(1) in LEVEL and LEVEL[m.group(1)] > own:
                yield f"{where}: {m.group(1)}/ is above {folder or 'main.cpp'}: {line.strip()}"
            elif m and m.group(1) in LEVEL and LEVEL[m.group(1)] == own and m.group(1) != folder:
                yield f"{where}: {m.group(1)}/ stands beside {folder}/, which must not use it: {line.strip()}"
            if NETWORK.match(line.strip()) and folder != "qt":
                yield f"{where}: Qt Network outside qt/: {line.strip()}"
            if WIDGETS.match(line.strip()) and not desktop:
                yield f"{where}: Qt Gui or Widgets in a file palaverixd is built from: {line.strip()}"
            included = PROJECT_FILE.match(line.strip())
            if included and not desktop and (included.group(1).startswith("window/")
                                             or included.group(1) in DESKTOP_FILES):
                yield f"{where}: the desktop program's {included.group(1)} in a file palaverixd is built from"
            above = state_breach(own, line)
            if above:
                yield f"{where}: {above} holds the tables of a floor above {folder}/: {line.strip()}"
    cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    for m in re.finditer(r"target_link_libraries\(\s*palaverix_engine\b([^)]*)\)", cmake):
        if re.search(r"Qt6::(Network|Widgets|Gui)", m.group(1)):
            yield f"CMakeLists.txt: the engine library links{m.group(1)}"
    for library in DAEMON_LIBRARIES:
        links = re.findall(rf"target_link_libraries\(\s*{library}\b([^)]*)\)", cmake)
        if not links:
            yield f"CMakeLists.txt: no target_link_libraries for {library}, which palaverixd is built from"
        for linked in links:
            if DESKTOP_ONLY.search(linked):
                yield f"CMakeLists.txt: {library}, which palaverixd is built from, links{linked}"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(state_check_fails()) + list(breaches(root))
    for b in found:
        print(b)
    if not found:
        print("every include stands on its own floor or a lower one")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
