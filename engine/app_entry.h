// The entry point that the engine looks up in lib/libapp_core.so and runs on the main loop once
// the view is realised:
//
//   extern "C" void qzv_app_main(QzvEngineHandle* engine, int argc, const char* const* argv);
//
// `engine` stays valid for the life of the process; `argv` holds the entry-point arguments (the
// command line after the program name) and is valid during the call only. The function returns
// to the main loop promptly (long work continues on the loop) and lets no exception escape.
#pragma once

#include "engine/engine.h"

extern "C" {
typedef struct QzvEngineHandle QzvEngineHandle;
typedef void (*QzvAppMainFunction)(QzvEngineHandle* engine, int argc, const char* const* argv);
}

namespace qzv::engine {

inline constexpr const char* kAppMainSymbol = "qzv_app_main";
inline constexpr const char* kAppLibraryName = "libapp_core.so";

inline QzvEngineHandle* toHandle(Engine* engine) { return reinterpret_cast<QzvEngineHandle*>(engine); }
inline Engine& fromHandle(QzvEngineHandle* handle) { return *reinterpret_cast<Engine*>(handle); }

}  // namespace qzv::engine
