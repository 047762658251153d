// Test support that every display test program runs under (its main installs it): a warning or
// critical warning of GLib, GObject, GIO, GTK, GDK, ATK or Pango fails the test that caused it,
// every accessible that tells of a change is read as a screen reader reads it on hearing of it
// (when the program is back in its main loop), and the accessibility tree of each top-level window is read whole as a screen reader walks
// it: when the window is hidden (a dialog closed, a test's window destroyed) and at the end of
// each test.
#pragma once

#include <atk/atk.h>

#include <string>

namespace qzv::widgets::testing {

// Starts GTK when a display can be reached (display tests need it anyway) and, when it started,
// installs the log check, the listener and the tree walks, once per process. Called by the test
// main of display tests before the first test.
void installDisplayTestGuard();

// Reads the tree below `node` as a screen reader does (name, description, role, state set,
// parent, index, extents of each node; at most a few hundred children of one node, as a reader
// asks for those in view) and fails the current test for a node without a state set or a child
// that is not an accessible. Gives the number of nodes read.
int walkAccessibleTree(AtkObject* node);
// The same for every top-level window.
int walkAllAccessibleTrees();

}  // namespace qzv::widgets::testing
