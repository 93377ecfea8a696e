#include "updater/posix/gtk_host.h"

#include <gtkmm.h>

#include "updater/posix/program_icon.h"
#include "updater/posix/terminal_host.h"

namespace ombrix::updater::posix {

bool HasDisplay(const Environment& environment) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const auto value = environment.Get(variable);
    if (value && !value->empty()) return true;
  }
  return false;
}

std::unique_ptr<WindowHost> MakeWindowHost(const Environment& environment) {
  if (HasDisplay(environment)) return std::make_unique<GtkHost>();
  return std::make_unique<TerminalHost>(environment);
}

namespace {

// The program's icon at the sizes window managers and task bars ask for; every window
// of the process (the message boxes too) carries it.
void SetProgramIcon() {
  auto loader = Gdk::PixbufLoader::create("png");
  const std::string_view png = ProgramIconPng();
  loader->write(reinterpret_cast<const guint8*>(png.data()), png.size());
  loader->close();
  const Glib::RefPtr<Gdk::Pixbuf> icon = loader->get_pixbuf();
  std::vector<Glib::RefPtr<Gdk::Pixbuf>> sizes;
  for (int size : {16, 24, 32, 48, 64, 128}) sizes.push_back(icon->scale_simple(size, size, Gdk::INTERP_BILINEAR));
  sizes.push_back(icon);
  Gtk::Window::set_default_icon_list(sizes);
}

// Registering the application sets GTK up for this process; widgets come after.
Glib::RefPtr<Gtk::Application> Application() {
  auto application = Gtk::Application::create("org.farrowgate.PellorUpdate", Gio::APPLICATION_NON_UNIQUE);
  application->register_application();
  static std::once_flag iconSet;
  std::call_once(iconSet, SetProgramIcon);
  return application;
}

}  // namespace

struct GtkHost::Widgets {
  Gtk::Window window;
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label prompt;
  Gtk::Box choice{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::ComboBoxText languages;
  Gtk::Button ok;
  Gtk::ProgressBar progress;
  Gtk::ProgressBar marquee;
  Gtk::Box statusRow{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label status;
  Gtk::Label percent;  // beside the time remaining, while the progress bar shows
  Gtk::Box buttons{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button cancel;
  sigc::connection pulse;
};

// A call waiting for the loop. Shared with the loop's idle source, which may still
// hold it after the caller gave up; `call` is cleared then.
struct GtkHost::Pending {
  const std::function<void()>* call;
  bool done = false;
};

GtkHost::GtkHost() = default;

GtkHost::~GtkHost() = default;

bool GtkHost::OnLoopThread() { return shared->running && shared->loopThread == std::this_thread::get_id(); }

void GtkHost::RunModal(WindowEvents& events) {
  {
    MutexLock held(shared->lock);
    if (shared->running || widgets) return;
  }
  const Glib::RefPtr<Gtk::Application> application = Application();
  auto created = std::make_unique<Widgets>();
  Widgets& w = *created;
  w.window.set_resizable(false);
  w.window.set_position(Gtk::WIN_POS_CENTER);
  w.window.set_border_width(12);
  w.window.set_default_size(420, -1);
  w.prompt.set_text(Translate("Please select the language for your download:"));
  w.ok.set_label(Translate("OK"));
  w.prompt.set_xalign(0);
  w.status.set_xalign(0);
  w.cancel.set_label(Translate("Cancel"));
  w.languages.set_hexpand(true);
  w.choice.pack_start(w.languages);
  w.choice.pack_start(w.ok, Gtk::PACK_SHRINK);
  w.status.set_ellipsize(Pango::ELLIPSIZE_END);
  w.statusRow.pack_start(w.status);
  w.statusRow.pack_end(w.percent, Gtk::PACK_SHRINK);
  w.buttons.pack_end(w.cancel, Gtk::PACK_SHRINK);
  w.buttons.set_margin_top(6);
  for (Gtk::Widget* child :
       std::initializer_list<Gtk::Widget*>{&w.prompt, &w.choice, &w.progress, &w.marquee, &w.statusRow, &w.buttons}) {
    w.box.pack_start(*child, Gtk::PACK_SHRINK);
  }
  w.window.add(w.box);
  w.box.show_all();
  w.marquee.hide();
  w.progress.hide();
  w.percent.hide();
  // Like closing the window: the run ends, what arrived is kept to resume.
  w.cancel.signal_clicked().connect([&w] { w.window.hide(); });
  // Esc is Cancel, as in a dialog; not once the application runs (no Cancel then).
  w.window.signal_key_press_event().connect(
      [&w](GdkEventKey* key) {
        if (key->keyval != GDK_KEY_Escape || !w.cancel.get_visible()) return false;
        w.cancel.clicked();
        return true;
      },
      false);
  w.ok.set_can_default(true);
  w.ok.signal_clicked().connect([&events] { events.OnOk(); });
  {
    MutexLock held(shared->lock);
    widgets = std::move(created);
    shared->running = true;
    shared->loopThread = std::this_thread::get_id();
  }
  Glib::signal_idle().connect_once([&events, this] {
    widgets->ok.grab_default();
    events.OnInit();
  });
  application->run(widgets->window);
  std::unique_ptr<Widgets> ended;
  {
    MutexLock held(shared->lock);
    shared->running = false;
    ended = std::move(widgets);
    shared->ran.notify_all();
  }
  ended->pulse.disconnect();
}

bool GtkHost::Send(const std::function<void()>& call) {
  // Kept for the whole call: the call may end the loop, and the host may go with
  // it before this thread wakes.
  const std::shared_ptr<Shared> shared = this->shared;
  MutexLock held(shared->lock);
  if (shared->running && shared->loopThread == std::this_thread::get_id()) {
    held.Unlock();
    call();
    return true;
  }
  if (!shared->running) return false;
  auto pending = std::make_shared<Pending>();
  pending->call = &call;
  Glib::signal_idle().connect_once([state = shared, pending] {
    const std::function<void()>* run;
    {
      MutexLock guard(state->lock);
      run = pending->call;
    }
    if (run) (*run)();
    MutexLock guard(state->lock);
    pending->done = true;
    state->ran.notify_all();
  });
  while (!pending->done && shared->running) held.Wait(shared->ran);
  pending->call = nullptr;  // the source may outlive this call: it must not run it then
  return pending->done;
}

void GtkHost::MessageBox(const std::string& title, const std::string& text) {
  bool onLoop;
  {
    MutexLock held(shared->lock);
    onLoop = OnLoopThread();
  }
  if (!onLoop && Send([&] { MessageBox(title, text); })) return;
  // Without a window the box stands alone, on this thread; GTK is set up once.
  if (!onLoop) static const auto setUp = Application();
  Gtk::MessageDialog box(text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
  if (onLoop) box.set_transient_for(widgets->window);
  box.set_title(title);
  box.set_position(Gtk::WIN_POS_CENTER);
  if (answer) {
    box.signal_show().connect([this, &box, text] {
      answer(text);
      Glib::signal_idle().connect_once([&box] { box.response(Gtk::RESPONSE_OK); });
    });
  }
  box.run();
}

void GtkHost::SetTitle(const std::string& title) { widgets->window.set_title(title); }

void GtkHost::Show(Control control, bool shown) {
  Gtk::Widget* widget = nullptr;
  switch (control) {
    case Control::Progress:
      widget = &widgets->progress;
      break;
    case Control::StatusText:
      widget = &widgets->status;
      break;
    case Control::Marquee:
      widget = &widgets->marquee;
      break;
    case Control::LanguageList:
      widget = &widgets->languages;
      break;
    case Control::OkButton:
      widget = &widgets->ok;
      break;
    case Control::LanguageLabel:
      widget = &widgets->prompt;
      break;
    case Control::CancelButton:
      widget = &widgets->cancel;
      break;
  }
  widget->set_visible(shown);
  widget->set_sensitive(shown);
  widgets->percent.set_visible(widgets->progress.get_visible());
  // The row of the drop-down and OK goes with its two controls.
  widgets->choice.set_visible(widgets->languages.get_visible() || widgets->ok.get_visible());
}

void GtkHost::SetText(Control control, const std::string& text) {
  if (control == Control::StatusText) widgets->status.set_text(text);
}

void GtkHost::SetProgress(int percent) {
  const int shown = std::clamp(percent, 0, 100);
  widgets->progress.set_fraction(shown / 100.0);
  widgets->percent.set_text(std::to_string(shown) + "%");
}

void GtkHost::StartMarquee() {
  if (widgets->pulse.connected()) return;
  widgets->pulse = Glib::signal_timeout().connect(
      [this] {
        widgets->marquee.pulse();
        return true;
      },
      100);
}

void GtkHost::FillList(const std::vector<std::string>& items, int selected) {
  widgets->languages.remove_all();
  for (const std::string& item : items) widgets->languages.append(item);
  widgets->languages.set_active(selected);
}

int GtkHost::GetSelection() { return widgets->languages.get_active_row_number(); }

void GtkHost::EndModal() { widgets->window.hide(); }

void GtkHost::SetRightToLeft(bool rightToLeft) {
  // Every widget without a direction of its own follows, the message boxes too.
  Gtk::Widget::set_default_direction(rightToLeft ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
}

void GtkHost::Click(Control button) {
  Send([&] {
    if (button == Control::OkButton) widgets->ok.clicked();
    if (button == Control::CancelButton) widgets->cancel.clicked();
  });
}

void GtkHost::PressEscape() {
  Send([&] {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(widgets->window.get_window()->gobj()));
    event->key.keyval = GDK_KEY_Escape;
    event->key.time = GDK_CURRENT_TIME;
    gtk_widget_event(GTK_WIDGET(widgets->window.gobj()), event);
    gdk_event_free(event);
  });
}

void GtkHost::AnswerMessageBoxes(std::function<void(const std::string& text)> seen) { answer = std::move(seen); }

bool GtkHost::SaveScreenshot(const std::string& pngPath) {
  bool saved = false;
  Send([&] {
    // Drawn into an image from the widgets' current state, whatever the display
    // has shown so far.
    Gtk::Window& window = widgets->window;
    const int width = window.get_allocated_width(), height = window.get_allocated_height();
    const int scale = window.get_scale_factor();
    if (!window.get_mapped() || width <= 1 || height <= 1) return;  // not drawn before it is mapped
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(surface->cobj(), scale, scale);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), Cairo::Context::create(surface)->cobj());
    try {
      surface->write_to_png(pngPath);
      saved = true;
    } catch (const std::exception&) {
    }
  });
  return saved;
}

std::string GtkHost::Title() {
  std::string title;
  Send([&] { title = widgets->window.get_title(); });
  return title;
}

}  // namespace ombrix::updater::posix
