/*
 * Replays recorded GL calls through a model of GL's state to find the ones that had no effect. The
 * tally of calls covers only the asked range, but the model steps through the whole recording, so
 * it knows what was held when the range opened and what became of its changes afterwards. A call
 * is wasted if it sets what is already held, or if all it changed is changed again before anything
 * used it. State is kept under text keys, and each call is translated into keys it sets, uses or
 * forgets.
 */
#include "GLCallAudit.h"

#include <epoxy/gl.h>

#include <array>
#include <functional>
#include <optional>
#include <sstream>

namespace {

using Call = GLCallRecorder::Call;
using Value = std::vector<double>;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string describe(const Call& call) {
    std::ostringstream out;
    out << call.name << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) out << (i ? ", " : "") << call.args[i];
    out << ")";
    return out.str();
}

// Whole numbers come out without a decimal point, 3553.0 as "3553", so keys and prefixes built
// from the same argument match as text.
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::array<double, 16> identity() {
    std::array<double, 16> m{};
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}

// Column-major a * b, rounded to float as GL keeps it.
Value multiply(const Value& a, const std::array<double, 16>& b) {
    Value m(16);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Element (row r, column c) is at c * 4 + r, so this sums row r of a against column c
            // of b. Both need 16 values.
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
            m[c * 4 + r] = static_cast<float>(sum);
        }
    return m;
}

// Takes glOrtho's arguments in their own order. For 0, 640, 0, 360, -1, 1 the scales are 2/640 =
// 0.003125 and 2/360, and the x and y offsets are both -1.
std::array<double, 16> ortho(const Value& a) {
    const double l = a[0], r = a[1], b = a[2], t = a[3], n = a[4], f = a[5];
    std::array<double, 16> m{};
    m[0] = 2.0 / (r - l);
    m[5] = 2.0 / (t - b);
    m[10] = -2.0 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1.0;
    return m;
}

bool isBindingKey(const std::string& key) {
    for (const char* kind : {"framebuffer", "program", "active texture", "texture ", "buffer", "renderbuffer"}) {
        if (startsWith(key, kind)) return true;
    }
    return false;
}

// "uniform 3 7" gives "uniform", and "texture enable 0 3553" gives "texture enable". A key without
// a space, such as "viewport", is its own kind, since substr then takes the whole text.
std::string kindOf(const std::string& key) {
    // Keys are "<kind> <details...>"; a few kinds are two words.
    for (const char* two : {"active texture", "texture enable", "matrix mode", "clear colour", "clear depth",
                            "blend func", "blend equation", "pixel store"}) {
        if (startsWith(key, two)) return two;
    }
    return key.substr(0, key.find(' '));
}

class Model {
public:
    // Keeps references to the recording and the audit, so both must outlive the model. The two
    // counters start at zero for every call.
    Model(const std::vector<Call>& calls, std::size_t begin, std::size_t end, GLCallAudit& audit)
        : calls(calls), begin(begin), end(end), audit(audit), changed(calls.size()), wasted(calls.size()) {}

    void run() {
        // Calls after the range are replayed too: they decide whether a change made near its end
        // was used or overwritten.
        for (index = 0; index < calls.size(); ++index) step(calls[index]);
        for (std::size_t i = begin; i < end && i < calls.size(); ++i) {
            // A call is reported only when every piece of state it changed was wasted. If a
            // framebuffer bind changed both draw and read and only draw was rebound unused, the
            // counts are 2 and 1 and it passes. The test for more than 0 leaves out calls that
            // changed nothing, which set() has already dealt with.
            if (changed[i] > 0 && wasted[i] == changed[i]) report(i, "set again before anything used it");
        }
    }

private:
    struct LastSet {
        // The call that last changed the key; it is the one charged if the change turns out
        // wasted.
        std::size_t index;
        bool used;
    };

    bool inAudit(std::size_t i) const { return i >= begin && i < end; }

    // Gives nothing for a key not yet seen, or forgotten, as well as for state of several values.
    std::optional<double> scalar(const std::string& key) const {
        auto found = state.find(key);
        if (found == state.end() || found->second.size() != 1) return std::nullopt;
        return found->second[0];
    }

    std::string unitKey() const {
        auto unit = scalar("active texture");
        // Units are numbered from GL_TEXTURE0, so GL_TEXTURE0 + 2 gives "2". Until the recording
        // selects a unit it is unknown, and "?" keeps such state apart from that of unit 0.
        return unit ? number(*unit - GL_TEXTURE0) : "?";
    }

    void use(const std::function<bool(const std::string&)>& which) {
        for (auto& [key, last] : lastSet)
            if (which(key)) last.used = true;
    }
    // Does nothing for a key that no replayed call has changed.
    void use(const std::string& key) {
        if (auto found = lastSet.find(key); found != lastSet.end()) found->second.used = true;
    }
    void useAll() {
        // Drawing reads neither the clear values nor the pixel store settings, so a draw does not
        // count as a use of them.
        use([](const std::string& key) { return !startsWith(key, "clear ") && !startsWith(key, "pixel store"); });
    }

    // One state change of the current call; a call may make several.
    struct Change {
        std::string key;
        Value value;
    };

    void set(std::vector<Change> changes) {
        bool allHeld = true;
        for (const Change& c : changes) {
            auto found = state.find(c.key);
            // A key with no known value counts as a change, so the first call to set it is not
            // called redundant.
            if (found == state.end() || found->second != c.value) allHeld = false;
        }
        if (allHeld) {
            if (inAudit(index)) report(index, "sets what GL already holds");
            // Returning before lastSet is touched leaves the earlier call as the owner of the
            // state, so a redundant repeat does not make that one look overwritten.
            return;
        }
        for (Change& c : changes) {
            auto found = state.find(c.key);
            // With draw already at 5 and read at 0, binding 5 to both changes only read, and only
            // that is counted.
            if (found != state.end() && found->second == c.value) continue;
            // The waste is charged to the earlier call whose value is lost, not to the current
            // one.
            if (auto last = lastSet.find(c.key); last != lastSet.end() && !last->second.used) ++wasted[last->second.index];
            ++changed[index];
            lastSet[c.key] = {index, false};
            state[c.key] = std::move(c.value);
        }
    }

    void forget(const std::function<bool(const std::string&)>& which) {
        // Only the value is dropped, so the next set counts as a change; lastSet still knows
        // whether the old one was used. erase returns the next element, which keeps the loop
        // valid.
        for (auto it = state.begin(); it != state.end();) it = which(it->first) ? state.erase(it) : std::next(it);
    }

    void report(std::size_t i, const std::string& why) {
        // The kind of the first key the call changes.
        const std::string key = keyOf(calls[i]);
        GLCallAudit::Finding finding{i, describe(calls[i]), why};
        (isBindingKey(key) ? audit.wastedBinds : audit.wastedState).push_back(finding);
        ++audit.wastedByKind[kindOf(key)];
    }

    std::string keyOf(const Call& call) const {
        // Looked up by the call's address, which holds because the recording is not changed during
        // the replay. A call that set no key goes by its own name.
        auto found = keyOfCall.find(&call);
        return found == keyOfCall.end() ? std::string(call.name) : found->second;
    }

    void step(const Call& call) {
        const std::string_view name = call.name;
        const Value& a = call.args;
        auto change = [&](std::string key, Value value) {
            // Stored before set() runs, because set() may report the call at once and report()
            // looks the key up. It is copied here since the next line moves it away.
            keyOfCall[&call] = key;
            set({{std::move(key), std::move(value)}});
        };

        if (startsWith(name, "glGet") || startsWith(name, "glIs") || startsWith(name, "glCheck")) {
            // A query observes state: whatever was set has been used.
            useAll();
            return;
        }
        if (name == "glBindFramebuffer") {
            const auto target = static_cast<GLenum>(a[0]);
            std::vector<Change> changes;
            // GL_FRAMEBUFFER passes both tests and sets both bindings; the draw and read targets
            // each set one. At least one change is therefore made, and front() below has something
            // to return.
            if (target != GL_READ_FRAMEBUFFER) changes.push_back({"framebuffer draw", {a[1]}});
            if (target != GL_DRAW_FRAMEBUFFER) changes.push_back({"framebuffer read", {a[1]}});
            keyOfCall[&call] = changes.front().key;
            set(std::move(changes));
        } else if (name == "glUseProgram") {
            change("program", {a[0]});
        } else if (name == "glActiveTexture") {
            change("active texture", {a[0]});
        } else if (name == "glBindTexture") {
            // The bind goes to the selected unit, so the selection has served its purpose and a
            // later one does not waste it.
            use("active texture");
            change("texture " + unitKey() + " " + number(a[0]), {a[1]});
        } else if (name == "glEnable" || name == "glDisable") {
            const double on = name == "glEnable" ? 1.0 : 0.0;
            // Texture enables belong to a unit and need it in their key; the other capabilities
            // are held once.
            if (a[0] == GL_TEXTURE_2D || a[0] == GL_TEXTURE_RECTANGLE) {
                use("active texture");
                change("texture enable " + unitKey() + " " + number(a[0]), {on});
            } else {
                change("enable " + number(a[0]), {on});
            }
        } else if (name == "glBlendFunc") {
            // Written out as four values so that it compares equal to a glBlendFuncSeparate call
            // with the same factors for colour and alpha.
            change("blend func", {a[0], a[1], a[0], a[1]});
        } else if (name == "glBlendFuncSeparate") {
            change("blend func", {a[0], a[1], a[2], a[3]});
        } else if (name == "glBlendEquation") {
            change("blend equation", {a[0], a[0]});
        } else if (name == "glBlendEquationSeparate") {
            change("blend equation", {a[0], a[1]});
        } else if (name == "glViewport") {
            change("viewport", a);
        } else if (name == "glColor4ub") {
            // Scaled to the range of the float calls, so 255 becomes 1.0 and a white set either
            // way is recognised as the same.
            change("colour", {a[0] / 255.0, a[1] / 255.0, a[2] / 255.0, a[3] / 255.0});
        } else if (name == "glColor4f" || name == "glColor4d") {
            change("colour", a);
        } else if (name == "glColor3f" || name == "glColor3d") {
            // The three-component calls set alpha to 1, so they can be compared with the
            // four-component ones.
            change("colour", {a[0], a[1], a[2], 1.0});
        } else if (name == "glMatrixMode") {
            change("matrix mode", {a[0]});
        } else if (name == "glLoadIdentity" || name == "glLoadMatrixf" || name == "glOrtho") {
            use("matrix mode");
            auto mode = scalar("matrix mode");
            const std::string key = "matrix " + (mode ? number(*mode) : std::string("?"));
            if (name == "glLoadIdentity") {
                const auto m = identity();
                change(key, Value(m.begin(), m.end()));
            } else if (name == "glLoadMatrixf") {
                change(key, call.data);
            } else {
                // glOrtho multiplies the current matrix, so it uses what was there: the
                // glLoadIdentity usually placed before it is not wasted.
                use(key);
                auto found = state.find(key);
                // Without a known matrix the product is unknown too. The call is still noted as a
                // change, so overwriting it unused counts as waste, but no value is stored to
                // compare with.
                if (found == state.end()) {
                    keyOfCall[&call] = key;
                    state.erase(key);
                    lastSet[key] = {index, false};
                    ++changed[index];
                } else {
                    change(key, multiply(found->second, ortho(a)));
                }
            }
        } else if (name == "glPushMatrix" || name == "glPopMatrix") {
            use("matrix mode");
            // The matrix stack is not modelled, so the matrix values are forgotten and the next
            // load is not judged against them. The mode is kept: it shares the prefix but is not
            // on the stack.
            forget([](const std::string& key) { return startsWith(key, "matrix ") && key != "matrix mode"; });
        } else if (name == "glClearColor") {
            change("clear colour", a);
        } else if (name == "glClearDepth") {
            change("clear depth", a);
        } else if (name == "glClear") {
            // A clear depends on its target, the clear values and enables such as the scissor
            // test, but not on blending, textures or the viewport, which stay unused.
            use([](const std::string& key) {
                return key == "framebuffer draw" || startsWith(key, "clear ") || startsWith(key, "enable ");
            });
        } else if (name == "glTexEnvi" || name == "glTexEnvf") {
            use("active texture");
            change("texenv " + unitKey() + " " + number(a[1]), {a[2]});
        } else if (name == "glPixelStorei") {
            change("pixel store " + number(a[0]), {a[1]});
        } else if (startsWith(name, "glUniform") && name.find('v') == std::string_view::npos) {
            use("program");
            auto program = scalar("program");
            // Uniform values belong to a program and survive switching away from it, so the key
            // holds both program and location: "uniform 3 7" is location 7 of program 3.
            const std::string key =
                "uniform " + (program ? number(*program) : std::string("?")) + " " + number(a[0]);
            change(key, Value(a.begin() + 1, a.end()));
        } else if (name == "glLinkProgram") {
            // Linking resets a program's uniforms, so their values are no longer known. The
            // closing space keeps program 1 from matching the keys of program 12.
            const std::string prefix = "uniform " + number(a[0]) + " ";
            forget([&](const std::string& key) { return startsWith(key, prefix); });
        } else if (name == "glBegin" || (startsWith(name, "glDraw") && !startsWith(name, "glDrawBuffer"))) {
            useAll();
        } else if (name == "glReadPixels" || name == "glGetTexImage") {
            use([](const std::string& key) {
                return key == "framebuffer read" || startsWith(key, "pixel store") || startsWith(key, "buffer") ||
                       startsWith(key, "texture ") || key == "active texture";
            });
        } else if (startsWith(name, "glTex") || name == "glGenerateMipmap") {
            // Reached only by names the glTexEnv branch above did not take; that one sets state
            // and has to be tested before this wider prefix.
            use([](const std::string& key) {
                return startsWith(key, "texture ") || key == "active texture" || startsWith(key, "pixel store");
            });
        } else if (startsWith(name, "glFramebuffer") || name == "glDrawBuffer" || name == "glReadBuffer") {
            use([](const std::string& key) { return startsWith(key, "framebuffer"); });
        } else if (name == "glBindRenderbuffer") {
            change("renderbuffer", {a[1]});
        } else if (name == "glRenderbufferStorage") {
            use("renderbuffer");
        } else if (name == "glBindBuffer") {
            change("buffer " + number(a[0]), {a[1]});
        } else if (startsWith(name, "glBuffer") || startsWith(name, "glMapBuffer") || name == "glUnmapBuffer") {
            use("buffer " + number(a[0]));
        } else if (name == "glDeleteTextures" || name == "glDeleteFramebuffers") {
            // Deleting a bound object binds 0 in its place.
            const bool textures = name == "glDeleteTextures";
            for (double id : call.data) {
                for (auto& [key, value] : state) {
                    // Enables are left out because their value is 1 or 0, and a 1 would be
                    // mistaken for the texture with id 1.
                    const bool binding = textures ? startsWith(key, "texture ") && !startsWith(key, "texture enable")
                                                  : startsWith(key, "framebuffer");
                    // Written straight into the state, so the delete is not charged as a change.
                    // Binding 0 afterwards is then redundant, while binding a new object that got
                    // the same id is not.
                    if (binding && value == Value{id}) value = {0.0};
                }
            }
        }
    }

    const std::vector<Call>& calls;
    std::size_t begin;
    std::size_t end;
    GLCallAudit& audit;
    std::size_t index = 0;
    std::map<std::string, Value> state;
    std::map<std::string, LastSet> lastSet;
    std::map<const Call*, std::string> keyOfCall;
    std::vector<int> changed;  // per call: state it changed
    std::vector<int> wasted;   // of those, changed again before any use
};

}  // namespace

GLCallAudit GLCallAudit::of(const std::vector<Call>& recording, std::size_t begin, std::size_t end) {
    GLCallAudit audit;
    // The range is half open, and an end past the recording stops at its last call.
    for (std::size_t i = begin; i < end && i < recording.size(); ++i) {
        const std::string_view name = recording[i].name;
        ++audit.calls;
        ++audit.byName[std::string(name)];
        if (startsWith(name, "glGet") || startsWith(name, "glIs") || startsWith(name, "glCheck")) ++audit.queries;
        if (startsWith(name, "glGen") || startsWith(name, "glCreate")) ++audit.creations;
        if (startsWith(name, "glDelete")) ++audit.deletions;
    }
    // The model gets the whole recording with the range beside it, since a slice would lose the
    // state set up earlier.
    Model(recording, begin, end, audit).run();
    return audit;
}

std::string GLCallAudit::report() const {
    std::ostringstream out;
    out << calls << " calls: " << queries << " queries, " << creations << " objects made, " << deletions
        << " freed, " << wastedBinds.size() << " wasted binds, " << wastedState.size() << " other wasted changes\n";
    for (const auto& [name, count] : byName) out << "  " << count << " " << name << "\n";
    if (!wastedByKind.empty()) {
        out << "wasted, by kind:";
        for (const auto& [kind, count] : wastedByKind) out << " " << kind << " " << count << ";";
        out << "\n";
    }
    // Binds come first, then the rest. Within each list the redundant calls precede the
    // overwritten ones, which are known only after the replay, so the numbers need not rise. They
    // are positions in the whole recording, not in the range.
    for (const auto* list : {&wastedBinds, &wastedState})
        for (const Finding& f : *list) out << "  #" << f.index << " " << f.call << ": " << f.why << "\n";
    return out.str();
}
