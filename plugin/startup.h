#pragma once

namespace quenlith {

// Runs the module's start-up once, thread-safely, on the first entry into the
// module. Start-up may load other libraries, which must not happen inside the
// loader's attach notification, so it is deferred to the first entry point.
void StartModuleOnce();

}  // namespace quenlith
