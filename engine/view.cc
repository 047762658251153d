// The engine's view: the widget the application logic draws into.
#include "engine/view.h"

#include <memory>

#include "engine/plugin_registrar.h"
#include "engine/view_engine.h"

struct _QzvView {
  GtkBin parent_instance;
  QzvProject* project;
  GdkRGBA background;
  qzv::engine::ViewEngine* engine;
  gboolean first_frame_emitted;
  guint first_frame_idle;
  guint hidden_layout_idle;
  GPtrArray* plugin_names;
};

enum { kSignalFirstFrame, kSignalCount };
static guint view_signals[kSignalCount];

G_DEFINE_TYPE(QzvView, qzv_view, GTK_TYPE_BIN)

static void qzv_view_dispose(GObject* object) {
  QzvView* self = QZV_VIEW(object);
  g_clear_handle_id(&self->first_frame_idle, g_source_remove);
  g_clear_handle_id(&self->hidden_layout_idle, g_source_remove);
  delete self->engine;
  self->engine = nullptr;
  g_clear_object(&self->project);
  G_OBJECT_CLASS(qzv_view_parent_class)->dispose(object);
}

static void qzv_view_finalize(GObject* object) {
  g_ptr_array_unref(QZV_VIEW(object)->plugin_names);
  G_OBJECT_CLASS(qzv_view_parent_class)->finalize(object);
}

static void qzv_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(qzv_view_parent_class)->realize(widget);
  QzvView* self = QZV_VIEW(widget);
  if (self->engine == nullptr) {
    self->engine = new qzv::engine::ViewEngine(self, self->project);
    self->engine->start();
  }
}

static gboolean qzv_view_draw(GtkWidget* widget, cairo_t* cr) {
  QzvView* self = QZV_VIEW(widget);
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(qzv_view_parent_class)->draw(widget, cr);
}

static void qzv_view_get_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  *minimum = *natural = 0;
  if (child && gtk_widget_get_visible(child)) gtk_widget_get_preferred_width(child, minimum, natural);
}

static void qzv_view_get_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  *minimum = *natural = 0;
  if (child && gtk_widget_get_visible(child)) gtk_widget_get_preferred_height(child, minimum, natural);
}

static void qzv_view_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child && gtk_widget_get_visible(child)) {
    gtk_widget_size_allocate(child, allocation);
    // The application's screen has been laid out: that is the first frame.
    if (allocation->width > 1 && allocation->height > 1) qzv_view_schedule_first_frame(QZV_VIEW(widget));
  }
}

// Lays a hidden top-level out at its default size, since GTK leaves hidden windows alone.
static gboolean layout_hidden_toplevel(gpointer data) {
  QzvView* self = QZV_VIEW(data);
  self->hidden_layout_idle = 0;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self));
  if (!GTK_IS_WINDOW(top) || gtk_widget_get_visible(top) || !gtk_widget_get_realized(top)) return G_SOURCE_REMOVE;
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(top), &width, &height);
  GtkRequisition minimum;
  gtk_widget_get_preferred_size(top, &minimum, nullptr);
  GtkAllocation allocation = {0, 0, MAX(width, minimum.width), MAX(height, minimum.height)};
  if (allocation.width <= 1) allocation.width = 200;
  if (allocation.height <= 1) allocation.height = 200;
  gtk_widget_size_allocate(top, &allocation);
  return G_SOURCE_REMOVE;
}

static void qzv_view_add(GtkContainer* container, GtkWidget* child) {
  GTK_CONTAINER_CLASS(qzv_view_parent_class)->add(container, child);
  QzvView* self = QZV_VIEW(container);
  if (!self->first_frame_emitted && self->hidden_layout_idle == 0) {
    self->hidden_layout_idle = g_idle_add(layout_hidden_toplevel, self);
  }
}

static void qzv_view_class_init(QzvViewClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = qzv_view_dispose;
  object_class->finalize = qzv_view_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = qzv_view_realize;
  widget_class->draw = qzv_view_draw;
  widget_class->get_preferred_width = qzv_view_get_preferred_width;
  widget_class->get_preferred_height = qzv_view_get_preferred_height;
  widget_class->size_allocate = qzv_view_size_allocate;
  GTK_CONTAINER_CLASS(klass)->add = qzv_view_add;
  view_signals[kSignalFirstFrame] =
      g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 0);
}

static void qzv_view_init(QzvView* self) {
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
  self->background = {0, 0, 0, 1};
  self->plugin_names = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(self->plugin_names, nullptr);
}

QzvView* qzv_view_new(QzvProject* project) {
  auto* self = QZV_VIEW(g_object_new(qzv_view_get_type(), nullptr));
  self->project = QZV_PROJECT(g_object_ref(project));
  return self;
}

void qzv_view_set_background_color(QzvView* self, const GdkRGBA* color) {
  g_return_if_fail(QZV_IS_VIEW(self));
  self->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

qzv::engine::Engine* qzv_view_get_engine(QzvView* self) {
  g_return_val_if_fail(QZV_IS_VIEW(self), nullptr);
  return self->engine;
}

qzv::engine::BinaryMessenger* qzv_view_get_messenger(QzvView* self) {
  g_return_val_if_fail(QZV_IS_VIEW(self), nullptr);
  return self->engine != nullptr ? &self->engine->nativeMessenger() : nullptr;
}

gboolean qzv_view_has_application(QzvView* self) {
  g_return_val_if_fail(QZV_IS_VIEW(self), FALSE);
  return self->engine != nullptr && self->engine->applicationStarted();
}

static gboolean emit_first_frame(gpointer data) {
  QzvView* self = QZV_VIEW(data);
  self->first_frame_idle = 0;
  qzv_view_emit_first_frame_now(self);
  return G_SOURCE_REMOVE;
}

void qzv_view_schedule_first_frame(QzvView* self) {
  if (self->first_frame_emitted || self->first_frame_idle != 0) return;
  // Ahead of the work already queued on the loop at default priority (database results, the tasks
  // that wait for the first frame): the window is shown first, the rest follows.
  self->first_frame_idle = g_idle_add_full(G_PRIORITY_HIGH, emit_first_frame, self, nullptr);
}

void qzv_view_emit_first_frame_now(QzvView* self) {
  if (self->first_frame_emitted) return;
  self->first_frame_emitted = TRUE;
  g_clear_handle_id(&self->first_frame_idle, g_source_remove);
  g_signal_emit(self, view_signals[kSignalFirstFrame], 0);
}

// The plug-in registry.

struct _QzvPluginRegistrar {
  GObject parent_instance;
  gchar* name;
  QzvView* view;
};

G_DEFINE_TYPE(QzvPluginRegistrar, qzv_plugin_registrar, G_TYPE_OBJECT)

static void qzv_plugin_registrar_finalize(GObject* object) {
  QzvPluginRegistrar* self = QZV_PLUGIN_REGISTRAR(object);
  g_free(self->name);
  g_clear_object(&self->view);
  G_OBJECT_CLASS(qzv_plugin_registrar_parent_class)->finalize(object);
}

static void qzv_plugin_registrar_class_init(QzvPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_plugin_registrar_finalize;
}

static void qzv_plugin_registrar_init(QzvPluginRegistrar*) {}

QzvPluginRegistrar* qzv_plugin_registry_get_registrar_for_plugin(QzvView* registry, const gchar* name) {
  g_return_val_if_fail(QZV_IS_VIEW(registry), nullptr);
  g_return_val_if_fail(registry->engine != nullptr, nullptr);
  auto* self = QZV_PLUGIN_REGISTRAR(g_object_new(qzv_plugin_registrar_get_type(), nullptr));
  self->name = g_strdup(name);
  self->view = QZV_VIEW(g_object_ref(registry));
  // Keep the list null-terminated.
  registry->plugin_names->pdata[registry->plugin_names->len - 1] = g_strdup(name);
  g_ptr_array_add(registry->plugin_names, nullptr);
  return self;
}

const gchar* qzv_plugin_registrar_get_name(QzvPluginRegistrar* registrar) { return registrar->name; }

qzv::engine::BinaryMessenger* qzv_plugin_registrar_get_messenger(QzvPluginRegistrar* registrar) {
  return &registrar->view->engine->nativeMessenger();
}

QzvView* qzv_plugin_registrar_get_view(QzvPluginRegistrar* registrar) { return registrar->view; }

const gchar* const* qzv_plugin_registry_get_plugin_names(QzvView* registry) {
  return reinterpret_cast<const gchar* const*>(registry->plugin_names->pdata);
}
