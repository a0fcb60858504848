// The stream entry points: OpenStream, ProcessStream and CloseStream drive
// the real channel engines through the stream driver.
#include "plugin/entry_guard.h"
#include "quenlith/quenlith_host.h"
#include "plugin/stream_driver.h"
#include "settings/CSettings.h"

using quenlith::GuardedEntry;

extern "C" {

QUENLITH_API int OpenStream(CSettings* settings, const QuenlithWaveFormat* format) {
    return GuardedEntry(0, [&] {
        if (settings == nullptr) return 0;
        // Without a format there is nothing to serve: the old stream is
        // released and no new one is opened.
        const QuenlithWaveFormat none{};
        return quenlith::OpenStreamWith(*settings, format != nullptr ? *format : none,
                                        quenlith::ChannelEngineFactory());
    });
}

QUENLITH_API int ProcessStream(ChannelBufferSet* set, CSettings* settings) {
    return GuardedEntry(0, [&] {
        if (set == nullptr) return 0;
        if (settings == nullptr) {
            // No instance, no stream: a silent block of nothing.
            CSettings closed;
            return quenlith::ProcessStreamWith(*set, closed);
        }
        return quenlith::ProcessStreamWith(*set, *settings);
    });
}

QUENLITH_API int CloseStream(CSettings* settings) {
    return GuardedEntry(0, [&] {
        if (settings == nullptr) return 1;
        return quenlith::CloseStreamWith(*settings, quenlith::ChannelEngineFactory());
    });
}

}  // extern "C"
