#include "json/engine_script.h"

#include <string_view>

namespace json_internal {
// The json2 script, embedded at build time.
std::string_view Json2Script();
}  // namespace json_internal

namespace {

// The count starts at -2 because every object lists toJSONString and parseJSON as inherited
// names. It runs in sloppy mode and assigns the undeclared global v.
constexpr std::string_view kCountPiece =
    "function get__count(c){var i=-2;for(v in c)i++;return i}\n";

// Set by plain assignment, so that for-in loops list both names; strict like the json2 code
// that it follows, so that `this` is never boxed.
constexpr std::string_view kPrototypePiece = R"(
(function () {
    "use strict";
    if (typeof Object.prototype.toJSONString !== "function") {
        Object.prototype.toJSONString = function (filter) {
            return JSON.stringify(this, filter);
        };
        Object.prototype.parseJSON = function (filter) {
            return JSON.parse(this, filter);
        };
    }
}());
)";

// The json2 script changes nothing in an engine that has a JSON object with stringify and parse of
// its own and Date.prototype.toJSON: each of its definitions waits for one of them to be missing.
// There the rest of the engine script has the same effect as the whole, and it leaves out the
// cost of loading and running json2's functions. Anywhere else it throws at its start, having
// declared get__count alone (which the whole script declares again), and the whole script runs
// instead.
constexpr std::string_view kJsonIsNative = R"(
if (typeof JSON !== "object" || typeof JSON.stringify !== "function" ||
        typeof JSON.parse !== "function" || typeof Date.prototype.toJSON !== "function") {
    throw new Error("json2 is needed");
}
)";

// The engine script's bytecode, whole and without json2, compiled on first use by a throwaway
// engine; empty when that failed. Shared read-only by every thread.
struct CompiledScripts {
    Bytes whole;
    Bytes withoutJson2;
};

const CompiledScripts& Compiled() {
    static const CompiledScripts compiled = [] {
        CompiledScripts scripts;
        auto engine = ScriptEngine::Create();
        if (!engine) return scripts;
        scripts.whole = engine->Compile(EngineScript());
        Text withoutJson2(kJsonIsNative);
        withoutJson2 += kCountPiece;
        withoutJson2 += kPrototypePiece;
        scripts.withoutJson2 = engine->Compile(withoutJson2);
        return scripts;
    }();
    return compiled;
}

}  // namespace

Text EngineScript() {
    Text script(kCountPiece);
    script += json_internal::Json2Script();
    script += kPrototypePiece;
    return script;
}

bool AddEngineScript(ScriptEngine& engine) {
    const CompiledScripts& compiled = Compiled();
    if (compiled.whole.empty()) return engine.AddCode(EngineScript());
    if (!compiled.withoutJson2.empty() && engine.AddCompiled(compiled.withoutJson2)) return true;
    return engine.AddCompiled(compiled.whole);
}
