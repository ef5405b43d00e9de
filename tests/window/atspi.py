"""The program as a screen reader sees it, through AT-SPI.

  atspi.py tree APP                  prints APP's tree: role 'name' [labelled-by ...],
                                     (hidden) where it is not on the screen
  atspi.py press APP ROLE NAME       runs the first action of the control ROLE 'NAME'
  atspi.py wait APP ROLE NAME        waits until APP shows a ROLE 'NAME'

Each waits up to 20 s for APP (and the control) to appear and fails with a
line on standard error otherwise.
"""
import sys
import time

import pyatspi

TIMEOUT_S = 20
# at-spi2 2.56 (Debian 13) names the push button's role "button"; the tests
# use the earlier name, which both releases map to from here.
ROLE_NAMES = {"button": "push button"}


def until(find):
    end = time.time() + TIMEOUT_S
    while time.time() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    return None


def application(name):
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        return None
    return until(find) or sys.exit("atspi: no application '%s'" % name)


def role_name(node):
    name = node.getRoleName()
    return ROLE_NAMES.get(name, name)


def nodes(node):
    yield node
    for child in node:
        if child is not None:
            yield from nodes(child)


def control(app, role, name):
    def find():
        for node in nodes(app):
            if role_name(node) == role and node.name == name:
                return node
        return None
    return until(find) or sys.exit("atspi: no %s '%s' in '%s'" % (role, name, app.name))


def print_tree(node, depth=0):
    labels = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    suffix = " [labelled-by %s]" % ", ".join("'%s'" % label for label in labels) if labels else ""
    if not node.getState().contains(pyatspi.STATE_SHOWING):
        suffix += " (hidden)"
    print("%s%s '%s'%s" % ("  " * depth, role_name(node), node.name, suffix))
    for child in node:
        if child is not None:
            print_tree(child, depth + 1)


def main(command, app_name, *target):
    app = application(app_name)
    if command == "tree":
        print_tree(app)
    elif command == "press":
        control(app, *target).queryAction().doAction(0)
    elif command == "wait":
        control(app, *target)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
