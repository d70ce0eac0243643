/* exported init */
// For tests on a headless GNOME desktop: Wayland clients cannot learn where their windows are,
// so this tells tests on the session bus. com.kestrovane.TestDesktop.Windows() returns a JSON
// array, bottom of the stack first, of the shown windows:
// {"pid", "title", "x", "y", "width", "height", "focus"} with the frame rectangle in the
// desktop's pixels. It also keeps the Activities overview, which gnome-shell opens once its
// start-up is complete, from covering the tests' windows.
const { Gio } = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node>
  <interface name="com.kestrovane.TestDesktop">
    <method name="Windows">
      <arg type="s" direction="out" name="json"/>
    </method>
  </interface>
</node>`;

class TestDesktop {
    enable() {
        this._impl = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._impl.export(Gio.DBus.session, '/com/kestrovane/TestDesktop');
        this._owner = Gio.bus_own_name_on_connection(Gio.DBus.session,
            'com.kestrovane.TestDesktop', Gio.BusNameOwnerFlags.NONE, null, null);
        if (Main.layoutManager._startingUp) {
            this._startup = Main.layoutManager.connect('startup-complete',
                () => Main.overview.hide());
        }
        Main.overview.hide();
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        Gio.bus_unown_name(this._owner);
        this._impl.unexport();
        this._impl = null;
    }

    Windows() {
        const focus = global.display.get_focus_window();
        const windows = global.get_window_actors()
            .map(actor => actor.meta_window)
            .filter(w => w && !w.minimized && w.showing_on_its_workspace())
            .map(w => {
                const r = w.get_frame_rect();
                return {
                    pid: w.get_pid(), title: w.get_title() || '',
                    x: r.x, y: r.y, width: r.width, height: r.height, focus: w === focus,
                };
            });
        return JSON.stringify(windows);
    }
}

function init() {
    return new TestDesktop();
}
