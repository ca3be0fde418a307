/* A GTK3 window with accessible widgets for the UI Automation tests. It prints one line per event on
 * standard output ("ready", "clicked Press me", "toggled Remember", "changed Name=...", "switched Second")
 * and reads commands on standard input: "move X Y" moves the window, "exit" quits.
 * Usage: gtk_fixture TITLE [WIDGETS] — with a number of widgets it instead shows that many buttons. */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Shared because on_command has to move the window. main sets it before the watch on standard
   input exists, so no command can find it unset. */
static GtkWidget *window;

/* Writes one line and flushes it at once. Standard output is block buffered when it is a pipe, so
   without the flush a reader would wait for events that have already happened. A null detail is
   printed as nothing, but the space after the first word stays. */
static void say(const char *what, const char *detail) {
    printf("%s %s\n", what, detail ? detail : "");
    fflush(stdout);
}

static void on_clicked(GtkButton *b, gpointer data) { (void)data; say("clicked", gtk_button_get_label(b)); }
static void on_toggled(GtkToggleButton *b, gpointer data) {
    (void)data;
    /* The signal arrives after the state has flipped, so the word names the new state: ticking the
       box prints "checked Remember". */
    say(gtk_toggle_button_get_active(b) ? "checked" : "unchecked", gtk_button_get_label(GTK_BUTTON(b)));
}
static void on_changed(GtkEditable *e, gpointer data) {
    /* An end of -1 means up to the last character. The result is a copy that belongs to this
       handler, hence the g_free below. */
    char *text = gtk_editable_get_chars(e, 0, -1);
    char line[512];
    /* The data pointer is the field name given when the signal was connected. A long text is cut
       so that name, "=" and text fit in 511 bytes. */
    snprintf(line, sizeof line, "%s=%s", (const char *)data, text);
    say("changed", line);
    g_free(text);
}
static gboolean on_link(GtkLinkButton *b, gpointer data) {
    (void)data;
    say("link", gtk_link_button_get_uri(b));
    return TRUE; /* nothing is opened */
}
static void on_switch(GtkNotebook *n, GtkWidget *page, guint index, gpointer data) {
    (void)n; (void)index; (void)data;
    /* The page is a plain label. Its widget name was set in widgets(); a page without one would be
       reported by its class name. */
    say("switched", gtk_widget_get_name(page));
}
static void on_combo(GtkComboBox *c, gpointer data) {
    (void)data;
    /* Gives a new string, or null when no entry is active. Both say and g_free accept null. */
    char *text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c));
    say("chose", text);
    g_free(text);
}
static void on_row(GtkListBox *box, GtkListBoxRow *row, gpointer data) {
    (void)box; (void)data;
    /* GTK also emits this signal with a null row when the selection is cleared. */
    if (row)
        say("row", gtk_widget_get_name(GTK_WIDGET(row)));
}

static gboolean report_moved(gpointer data) {
    (void)data;
    say("moved", "");
    /* FALSE removes the timeout, so each move is answered once. */
    return FALSE;
}

/* Runs in the main loop for each line or hang-up. Returning TRUE keeps the watch for the next
   command, FALSE removes it. */
static gboolean on_command(GIOChannel *in, GIOCondition cond, gpointer data) {
    (void)cond; (void)data;
    gchar *line = NULL;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(in, &line, &length, NULL, NULL);
    /* Only the first four characters are compared, since the line still carries its line break.
       The end of input quits too, so the window does not outlive the program that drives it. */
    if (status == G_IO_STATUS_EOF || (line && strncmp(line, "exit", 4) == 0)) {
        g_free(line);
        gtk_main_quit();
        return FALSE;
    }
    int x, y;
    if (line && sscanf(line, "move %d %d", &x, &y) == 2) {
        gtk_window_move(GTK_WINDOW(window), x, y);
        /* Answered once the window has its new place. */
        g_timeout_add(300, report_moved, NULL);
    }
    g_free(line);
    return TRUE;
}

static gboolean report_ready(gpointer data) {
    (void)data;
    say("ready", "");
    return FALSE;
}

static GtkWidget *many(int count) {
    GtkWidget *grid = gtk_grid_new();
    for (int i = 0; i < count; ++i) {
        char label[32];
        snprintf(label, sizeof label, "Button %d", i);
        /* Fills rows of 25: button 30 goes to column 5 of row 1. */
        gtk_grid_attach(GTK_GRID(grid), gtk_button_new_with_label(label), i % 25, i / 25, 1, 1);
    }
    GtkWidget *scroller = gtk_scrolled_window_new(NULL, NULL);
    gtk_container_add(GTK_CONTAINER(scroller), grid);
    return scroller;
}

static GtkWidget *widgets(void) {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget *button = gtk_button_new_with_label("Press me");
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), NULL);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);

    GtkWidget *check = gtk_check_button_new_with_label("Remember");
    g_signal_connect(check, "toggled", G_CALLBACK(on_toggled), NULL);
    gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);

    GtkWidget *entry = gtk_entry_new();
    /* The entry has no label of its own, so its accessible name is set by hand. */
    atk_object_set_name(gtk_widget_get_accessible(entry), "Name");
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), "Name");
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

    GtkWidget *fixed = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(fixed), "Fixed text");
    gtk_editable_set_editable(GTK_EDITABLE(fixed), FALSE);
    atk_object_set_name(gtk_widget_get_accessible(fixed), "Serial");
    gtk_box_pack_start(GTK_BOX(box), fixed, FALSE, FALSE, 0);

    GtkWidget *combo = gtk_combo_box_text_new();
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "Red");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "Green");
    /* Chosen before the handler is connected, so the initial "Red" prints no "chose" line. */
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
    atk_object_set_name(gtk_widget_get_accessible(combo), "Colour");
    g_signal_connect(combo, "changed", G_CALLBACK(on_combo), NULL);
    gtk_box_pack_start(GTK_BOX(box), combo, FALSE, FALSE, 0);

    GtkWidget *list = gtk_list_box_new();
    const char *rows[] = {"Apples", "Pears"};
    for (int i = 0; i < 2; ++i) {
        GtkWidget *row = gtk_list_box_row_new();
        gtk_widget_set_name(row, rows[i]);
        gtk_container_add(GTK_CONTAINER(row), gtk_label_new(rows[i]));
        /* The row carries its text twice: the widget name is what on_row prints, the accessible
           name is what automation clients read. */
        atk_object_set_name(gtk_widget_get_accessible(row), rows[i]);
        gtk_list_box_insert(GTK_LIST_BOX(list), row, -1);
    }
    g_signal_connect(list, "row-selected", G_CALLBACK(on_row), NULL);
    gtk_box_pack_start(GTK_BOX(box), list, FALSE, FALSE, 0);

    GtkWidget *tabs = gtk_notebook_new();
    const char *pages[] = {"First", "Second"};
    for (int i = 0; i < 2; ++i) {
        GtkWidget *page = gtk_label_new(pages[i]);
        gtk_widget_set_name(page, pages[i]);
        gtk_notebook_append_page(GTK_NOTEBOOK(tabs), page, gtk_label_new(pages[i]));
    }
    /* Connected after the pages are added, because adding the first page already switches to it
       and would print a "switched First" nobody asked for. */
    g_signal_connect(tabs, "switch-page", G_CALLBACK(on_switch), NULL);
    gtk_box_pack_start(GTK_BOX(box), tabs, FALSE, FALSE, 0);

    GtkWidget *link = gtk_link_button_new_with_label("https://example.invalid/help", "Help page");
    atk_object_set_role(gtk_widget_get_accessible(link), ATK_ROLE_LINK);
    g_signal_connect(link, "activate-link", G_CALLBACK(on_link), NULL);
    gtk_box_pack_start(GTK_BOX(box), link, FALSE, FALSE, 0);
    return box;
}

int main(int argc, char **argv) {
    /* Takes GTK's own options out of argv, so the title and the number are read only afterwards. */
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Fixture");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 520);
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), argc > 2 ? many(atoi(argv[2])) : widgets());
    gtk_widget_show_all(window);

    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_command, NULL);
    /* The timeout can fire only inside gtk_main, so "ready" also tells that commands are being
       served. */
    g_timeout_add(500, report_ready, NULL);
    gtk_main();
    return 0;
}
