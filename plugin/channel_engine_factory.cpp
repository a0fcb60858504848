// The stream driver's factory of real channel engines.
#include "engine/CTsfMgr.h"
#include "plugin/stream_driver.h"

namespace quenlith {
namespace {

class RealEngineFactory final : public EngineFactory {
public:
    CTsfMgr* Create(ITsfPreservedD** out) override {
        auto* engine = new CTsfMgr();
        engine->GetInterface(out);
        return engine;
    }
    unsigned Delay(CTsfMgr* engine) override { return engine->GetDelay(); }
    void Destroy(CTsfMgr* engine) noexcept override { delete engine; }
    void SetTimbreOptions(CTsfMgr* engine, bool keepFormants, bool preciseTimbre) override {
        engine->SetKeepFormants(keepFormants);
        engine->SetTimbreMode(preciseTimbre ? CTsfMgr::TimbreMode::kPrecise : CTsfMgr::TimbreMode::kClassic);
    }
};

}  // namespace

EngineFactory& ChannelEngineFactory() {
    // Stateless, so one shared object serves every stream of the process.
    static RealEngineFactory factory;
    return factory;
}

}  // namespace quenlith
