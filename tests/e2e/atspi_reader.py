"""Reads a program's accessibility tree the way a screen reader does, through pyatspi on the
accessibility bus that the environment names, and answers in JSON on standard output. Run as a
process of its own, so that each test session's bus is its own.

    atspi_reader.py tree PID                  the tree of the program with process id PID, as
                                              rows {depth, role, name, description, actions,
                                              text, uri, showing}
    atspi_reader.py act PID ROLE NAME ACTION  performs the named action of the first object
                                              with that role and name; prints whether it ran
"""

import json
import sys

import pyatspi


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def actions(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(index) for index in range(action.nActions)]


def text(accessible):
    try:
        content = accessible.queryText()
    except NotImplementedError:
        return None
    return content.getText(0, -1)


def uri(accessible):
    try:
        return accessible.queryHyperlink().getURI(0)
    except NotImplementedError:
        return None


def walk(accessible, depth=0):
    yield depth, accessible
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def row(depth, accessible):
    return {"depth": depth, "role": accessible.getRoleName(), "name": accessible.name,
            "description": accessible.description, "actions": actions(accessible),
            "text": text(accessible), "uri": uri(accessible),
            "showing": accessible.getState().contains(pyatspi.STATE_SHOWING)}


def main(argv):
    command, pid = argv[1], int(argv[2])
    app = application(pid)
    if app is None:
        print(json.dumps(None))
        return 0
    if command == "tree":
        print(json.dumps([row(depth, accessible) for depth, accessible in walk(app)]))
        return 0
    if command == "act":
        role, name, wanted = argv[3:6]
        for _, accessible in walk(app):
            if accessible.getRoleName() == role and accessible.name == name:
                names = actions(accessible)
                if wanted in names:
                    print(json.dumps(accessible.queryAction().doAction(names.index(wanted))))
                    return 0
        print(json.dumps(False))
        return 0
    print(f"unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
