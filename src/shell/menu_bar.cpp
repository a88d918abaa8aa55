// The library window's menu bar, as in any GTK application: the application
// menu (About, Quit), File, Edit, View and Window. Its shortcuts are the
// window's accelerators, so they take a key before the page does; the Edit
// ones therefore run the view's own editing commands, which is what the page
// would have done with the key in a text field and in a selection alike.
#include <string>

#include "shell/menu_bar.h"

namespace shell {

namespace {

// What a menu item acts on. Owned by the menu bar.
struct MenuTarget {
  Application::Impl *impl;
  GtkWindow *window;
  WebKitWebView *view;
};

using Action = void (*)(MenuTarget &target);

struct ItemSignals {
  MenuTarget *target;
  Action action;
  const char *command = nullptr; // the editing command, for the Edit items
};

void free_item_signals(gpointer data, GClosure *) { delete static_cast<ItemSignals *>(data); }

void on_activate(GtkMenuItem *, gpointer data) {
  auto *signals = static_cast<ItemSignals *>(data);
  signals->action(*signals->target);
}

void on_edit(GtkMenuItem *, gpointer data) {
  auto *signals = static_cast<ItemSignals *>(data);
  webkit_web_view_execute_editing_command(signals->target->view, signals->command);
}

struct Shortcut {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType{};
};

GtkWidget *add_item(GtkWidget *menu, GtkAccelGroup *accel, const char *label, Shortcut shortcut,
                    GCallback callback, ItemSignals *signals) {
  GtkWidget *item = gtk_menu_item_new_with_mnemonic(label);
  g_signal_connect_data(item, "activate", callback, signals, &free_item_signals, GConnectFlags{});
  if (shortcut.key != 0)
    gtk_widget_add_accelerator(item, "activate", accel, shortcut.key, shortcut.modifiers,
                               GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

GtkWidget *add_menu(GtkWidget *bar, const std::string &label) {
  GtkWidget *top = gtk_menu_item_new_with_mnemonic(label.c_str());
  GtkWidget *menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void about(MenuTarget &target) { show_about(target.impl->context.settings, target.window); }

void quit(MenuTarget &target) { target.impl->quit(); }

// As a click on the window's close control.
void close_window(MenuTarget &target) { request_close(target.window); }

void toggle_full_screen(MenuTarget &target) {
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(target.window));
  if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0)
    gtk_window_unfullscreen(target.window);
  else
    gtk_window_fullscreen(target.window);
}

void minimize(MenuTarget &target) { gtk_window_iconify(target.window); }

void free_target(gpointer data) { delete static_cast<MenuTarget *>(data); }

void on_about_response(GtkDialog *dialog, gint, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The one About dialog, while it is open.
GtkWidget *open_about = nullptr;

} // namespace

void show_about(const Settings &settings, GtkWindow *parent) {
  if (open_about != nullptr) {
    gtk_window_present(GTK_WINDOW(open_about));
    return;
  }
  GtkWidget *dialog = gtk_about_dialog_new();
  GtkAboutDialog *about = GTK_ABOUT_DIALOG(dialog);
  const std::string title = "About " + settings.product_name;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_about_dialog_set_program_name(about, settings.product_name.c_str());
  gtk_about_dialog_set_version(about, settings.version.text().c_str());
  gtk_about_dialog_set_comments(about, settings.package.description.c_str());
  const char *authors[] = {settings.package.authors.c_str(), nullptr};
  gtk_about_dialog_set_authors(about, authors);
  if (GdkPixbuf *logo = icon_pixbuf(settings.icon)) {
    gtk_about_dialog_set_logo(about, logo);
    g_object_unref(logo);
  }
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_about_response), nullptr);
  g_signal_connect(dialog, "destroy",
                   G_CALLBACK(+[](GtkWidget *, gpointer) { open_about = nullptr; }), nullptr);
  open_about = dialog;
  // Not show_all: the dialog shows only those of its parts that it has
  // something for (no License button without a licence).
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

GtkWidget *make_menu_bar(Application::Impl &impl, GtkWindow *window, WebKitWebView *view) {
  auto *target = new MenuTarget{&impl, window, view};
  GtkWidget *bar = gtk_menu_bar_new();
  g_object_set_data_full(G_OBJECT(bar), "norvane-menu-target", target, &free_target);
  GtkAccelGroup *accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  g_object_unref(accel);

  auto act = [target](Action action) { return new ItemSignals{target, action}; };
  auto edit = [target](const char *command) { return new ItemSignals{target, nullptr, command}; };
  constexpr auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const std::string &product = impl.context.settings.product_name;

  // No mnemonic in the product name: it is not a word of the menu's language.
  GtkWidget *app_menu = add_menu(bar, product);
  add_item(app_menu, accel, ("About " + product).c_str(), {}, G_CALLBACK(on_activate), act(&about));
  gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), gtk_separator_menu_item_new());
  add_item(app_menu, accel, ("Quit " + product).c_str(), {GDK_KEY_q, ctrl}, G_CALLBACK(on_activate),
           act(&quit));

  GtkWidget *file = add_menu(bar, "_File");
  add_item(file, accel, "_Close Window", {GDK_KEY_w, ctrl}, G_CALLBACK(on_activate),
           act(&close_window));

  GtkWidget *edit_menu = add_menu(bar, "_Edit");
  add_item(edit_menu, accel, "_Undo", {GDK_KEY_z, ctrl}, G_CALLBACK(on_edit),
           edit(WEBKIT_EDITING_COMMAND_UNDO));
  add_item(edit_menu, accel, "_Redo", {GDK_KEY_z, ctrl_shift}, G_CALLBACK(on_edit),
           edit(WEBKIT_EDITING_COMMAND_REDO));
  gtk_menu_shell_append(GTK_MENU_SHELL(edit_menu), gtk_separator_menu_item_new());
  add_item(edit_menu, accel, "Cu_t", {GDK_KEY_x, ctrl}, G_CALLBACK(on_edit),
           edit(WEBKIT_EDITING_COMMAND_CUT));
  add_item(edit_menu, accel, "_Copy", {GDK_KEY_c, ctrl}, G_CALLBACK(on_edit),
           edit(WEBKIT_EDITING_COMMAND_COPY));
  add_item(edit_menu, accel, "_Paste", {GDK_KEY_v, ctrl}, G_CALLBACK(on_edit),
           edit(WEBKIT_EDITING_COMMAND_PASTE));
  add_item(edit_menu, accel, "Select _All", {GDK_KEY_a, ctrl}, G_CALLBACK(on_edit),
           edit(WEBKIT_EDITING_COMMAND_SELECT_ALL));

  GtkWidget *view_menu = add_menu(bar, "_View");
  add_item(view_menu, accel, "_Full Screen", {GDK_KEY_F11, GdkModifierType{}},
           G_CALLBACK(on_activate), act(&toggle_full_screen));

  GtkWidget *window_menu = add_menu(bar, "_Window");
  add_item(window_menu, accel, "_Minimize", {}, G_CALLBACK(on_activate), act(&minimize));

  gtk_widget_show_all(bar);
  return bar;
}

} // namespace shell
