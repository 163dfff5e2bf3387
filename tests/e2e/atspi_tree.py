#!/usr/bin/python3
# Prints, as one JSON array, the accessibility tree (AT-SPI) of the running application named by
# the first argument: every object with its role, name, description, checked and focused states
# and extents. Exits 1 when no such application is on the accessibility bus.
import gi, json, sys, time
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
def walk(node, out):
    try:
        role = node.get_role_name()
        name = node.get_name()
        states = node.get_state_set()
        ext = node.get_extents(Atspi.CoordType.WINDOW)
        desc = node.get_description()
    except Exception:  # an object that went away while it was read
        return
    out.append({"role": role, "name": name, "description": desc,
                "checked": states.contains(Atspi.StateType.CHECKED),
                "checkable": states.contains(Atspi.StateType.CHECKABLE),
                "focused": states.contains(Atspi.StateType.FOCUSED),
                "showing": states.contains(Atspi.StateType.SHOWING),
                "x": ext.x, "y": ext.y, "width": ext.width, "height": ext.height})
    for i in range(node.get_child_count()):
        c = node.get_child_at_index(i)
        if c is not None:
            walk(c, out)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        out = []
        walk(app, out)
        print(json.dumps(out))
        sys.exit(0)
print("no application " + sys.argv[1], file=sys.stderr)
sys.exit(1)
