// qvhost: lists, describes and renders OpenFX plug-ins through the Quorvane test host.
//
// Everything that runs plug-in code (loading, describing, rendering) runs in a child process
// (see qvhost_isolation.h); the parent checks the command line, settles where the picture goes
// and reads the input pictures first, so bad input is reported before any plug-in loads.
//
// Two environment variables serve qvhost's own tests of the output write (see
// `apply_write_test_hooks`): QVHOST_TEST_HOLD_WRITE and QVHOST_TEST_NAMED_PARTIAL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/image_io/image_io.h"
#include "host/qvhost/qvhost_isolation.h"
#include "host/qvhost/qvhost_json.h"
#include "host/qvhost/qvhost_options.h"
#include "host/qvhost/qvhost_values.h"
#include "host/testhost/plugin_scan.h"
#include "host/testhost/test_host.h"
#include "ofxCore.h"
#include "ofxImageEffect.h"

using namespace qvhost;

namespace {

constexpr const char* filter_context = kOfxImageEffectContextFilter;
constexpr const char* general_context = kOfxImageEffectContextGeneral;

std::string error_line(const std::string& message) { return "qvhost: error: " + message + "\n"; }

void print_error(const std::string& message)
{
    std::fputs(error_line(message).c_str(), stderr);
}

bool path_exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A PLUGIN argument names a file when it has a folder separator or an OpenFX suffix, or exists.
bool names_a_path(const std::string& plugin)
{
    const auto ends_with = [&](const std::string& suffix) {
        return plugin.size() >= suffix.size() &&
               plugin.compare(plugin.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return plugin.find('/') != std::string::npos || ends_with(".ofx") ||
           ends_with(".ofx.bundle") || ends_with(".ofx.bundle/") || path_exists(plugin);
}

std::string describe_status(OfxStatus status)
{
    static const char* const names[] = {
        "kOfxStatOK",          "kOfxStatFailed",         "kOfxStatErrFatal",
        "kOfxStatErrUnknown",  "kOfxStatErrMissingHostFeature", "kOfxStatErrUnsupported",
        "kOfxStatErrExists",   "kOfxStatErrFormat",      "kOfxStatErrMemory",
        "kOfxStatErrBadHandle", "kOfxStatErrBadIndex",   "kOfxStatErrValue",
        "kOfxStatReplyYes",    "kOfxStatReplyNo",        "kOfxStatReplyDefault",
    };
    if (status >= 0 && status < static_cast<OfxStatus>(sizeof names / sizeof names[0]))
        return std::to_string(status) + " (" + names[status] + ")";
    return std::to_string(status);
}

testhost::HostProfile make_profile(const CommandLine& line)
{
    testhost::HostProfile profile = line.host_name.empty()
                                        ? testhost::HostProfile::generic()
                                        : testhost::HostProfile::by_name(line.host_name);
    if (line.has_pages) {
        profile.max_pages = line.max_pages;
        profile.page_rows = line.page_rows;
        profile.page_columns = line.page_columns;
    }
    return profile;
}

// Tells the parent when plug-in code runs, which is all its timeout counts.
void time_plugin_code(testhost::TestHost& host, WorkChannel& channel)
{
    host.set_plugin_code_observer([&channel](bool running) { channel.plugin_code(running); });
}

// The plug-in a command works on, with the binary that holds it.
struct LoadedPlugin {
    std::unique_ptr<testhost::PluginBinary> binary;
    testhost::Plugin* plugin = nullptr;
};

// Loads PLUGIN: a bundle or binary path, else an identifier searched on the plug-in path.
// Returns an exit status; exit_ok with `loaded` filled on success.
int load_plugin(testhost::TestHost& host, const std::string& name, WorkChannel& channel,
                LoadedPlugin& loaded)
{
    channel.step("loading " + name);
    if (names_a_path(name)) {
        loaded.binary = host.load(name);
        if (loaded.binary->plugin_count() == 0) {
            std::string reason;
            for (const std::string& skipped : loaded.binary->skipped())
                reason += "; " + skipped;
            channel.error(error_line(name + ": holds no image-effect plug-in this host can load" +
                                     reason));
            return exit_plugin_failed;
        }
        if (loaded.binary->plugin_count() > 1)
            channel.error("qvhost: note: " + name + " holds " +
                          std::to_string(loaded.binary->plugin_count()) +
                          " plug-ins; using the first, " +
                          loaded.binary->plugin(0).identifier() + "\n");
        loaded.plugin = &loaded.binary->plugin(0);
        return exit_ok;
    }
    std::string searched;
    for (const std::string& folder : testhost::plugin_search_path()) {
        searched += (searched.empty() ? "" : ":") + folder;
        for (const std::string& binary_path : testhost::find_plugin_binaries(folder)) {
            channel.step("loading " + binary_path);
            std::unique_ptr<testhost::PluginBinary> binary;
            try {
                binary = host.load(binary_path);
            } catch (const testhost::HostError& e) {
                channel.error("qvhost: note: skipped " + binary_path + ": " + e.what() + "\n");
                continue;
            }
            if (testhost::Plugin* plugin = binary->find(name)) {
                loaded.plugin = plugin;
                loaded.binary = std::move(binary);
                return exit_ok;
            }
        }
    }
    channel.error(error_line("no plug-in with identifier '" + name +
                             "' found (searched OFX_PLUGIN_PATH and the standard folder: " +
                             (searched.empty() ? std::string("none") : searched) +
                             "); give a bundle folder or .ofx file instead"));
    return exit_bad_input;
}

// The context to work in: the one asked for, else filter when offered, else general.
bool choose_context(testhost::Plugin& plugin, const std::string& wanted, std::string& context,
                    WorkChannel& channel)
{
    const std::vector<std::string> usable = plugin.usable_contexts();
    const auto offered = [&](const char* c) {
        return std::find(usable.begin(), usable.end(), c) != usable.end();
    };
    if (!wanted.empty()) {
        context = wanted == "filter" ? filter_context : general_context;
        if (offered(context.c_str()))
            return true;
        channel.error(error_line(plugin.identifier() + " does not offer the " + wanted +
                                 " context"));
        return false;
    }
    if (offered(filter_context)) {
        context = filter_context;
        return true;
    }
    if (offered(general_context)) {
        context = general_context;
        return true;
    }
    channel.error(error_line(plugin.identifier() +
                             " offers neither the filter nor the general context"));
    return false;
}

// Reports the host's findings (failed actions, leaks, writes outside the window, messages).
// Returns true when there was a fault.
bool report_diagnostics(const std::vector<testhost::Diagnostic>& diagnostics,
                        WorkChannel& channel)
{
    for (const testhost::Diagnostic& d : diagnostics)
        channel.error(std::string("qvhost: plug-in fault (") + testhost::kind_name(d.kind) +
                      "): " + d.message + "\n");
    return !diagnostics.empty();
}

void report_messages(testhost::TestHost& host, WorkChannel& channel)
{
    for (const testhost::HostMessage& m : host.messages())
        channel.error("qvhost: message from the plug-in (" + m.type + "): " + m.text + "\n");
    host.clear_messages();
}

// ---------------------------------------------------------------- list

int list_binary(const std::string& binary_path, WorkChannel& channel)
{
    testhost::TestHost host(testhost::HostProfile::generic(), 1);
    time_plugin_code(host, channel);
    channel.step("loading " + binary_path);
    std::unique_ptr<testhost::PluginBinary> binary = host.load(binary_path);
    for (const std::string& skipped : binary->skipped())
        channel.error("qvhost: note: " + binary_path + ": skipped " + skipped + "\n");
    for (int i = 0; i < binary->plugin_count(); ++i) {
        testhost::Plugin& plugin = binary->plugin(i);
        channel.step("describing " + plugin.identifier());
        const testhost::EffectDescription& d = plugin.description();
        channel.output(d.identifier + "\t" + std::to_string(d.version_major) + "." +
                       std::to_string(d.version_minor) + "\t" + d.label + "\t" + d.grouping +
                       "\t" + binary->bundle_path() + "\n");
    }
    channel.step("unloading " + binary_path);
    binary.reset();
    return exit_ok;
}

int run_list(const CommandLine& line, const IsolationOptions& isolation)
{
    int status = exit_ok;
    for (const std::string& folder : line.directories) {
        if (!is_directory(folder)) {
            print_error(folder + ": not a folder");
            status = std::max(status, exit_bad_input);
            continue;
        }
        for (const std::string& binary_path : testhost::find_plugin_binaries(folder)) {
            const int code = run_isolated(
                [&](WorkChannel& channel) {
                    try {
                        return list_binary(binary_path, channel);
                    } catch (const testhost::HostError& e) {
                        channel.error(error_line(binary_path + ": " + e.what()));
                        return exit_plugin_failed;
                    }
                },
                isolation);
            status = std::max(status, code);
        }
    }
    return status;
}

// ---------------------------------------------------------------- describe

// Loads the plug-in the line names and runs its describe and describe-in-context actions, the
// context chosen from the line. Returns an exit status; exit_ok with `loaded`, `context` and
// `described` filled.
int load_and_describe(testhost::TestHost& host, const CommandLine& line, WorkChannel& channel,
                      LoadedPlugin& loaded, std::string& context,
                      const testhost::ContextDescription*& described)
{
    const int status = load_plugin(host, line.plugin, channel, loaded);
    if (status != exit_ok)
        return status;
    testhost::Plugin& plugin = *loaded.plugin;
    channel.step("the describe action of " + plugin.identifier());
    plugin.describe();
    if (!choose_context(plugin, line.context, context, channel))
        return exit_plugin_failed;
    channel.step("the describe-in-context action (" + context + ")");
    described = &plugin.describe_in_context(context);
    return exit_ok;
}


int describe_work(const CommandLine& line, WorkChannel& channel)
{
    const testhost::HostProfile profile = make_profile(line);
    testhost::TestHost host(profile, 1);
    time_plugin_code(host, channel);
    LoadedPlugin loaded;
    std::string context;
    const testhost::ContextDescription* described = nullptr;
    const int status = load_and_describe(host, line, channel, loaded, context, described);
    if (status != exit_ok)
        return status;
    testhost::Plugin& plugin = *loaded.plugin;
    DescribeContext where{loaded.binary->binary_path(), loaded.binary->bundle_path(),
                          profile.name};
    const std::string json = describe_json(plugin.description(), *described, where);
    report_messages(host, channel);
    channel.step("unloading " + plugin.identifier());
    loaded.binary.reset();
    if (report_diagnostics(host.diagnostics(), channel))
        return exit_plugin_failed;
    channel.output(json);
    return exit_ok;
}

// ---------------------------------------------------------------- render

// The depth a render takes when none is asked for: the deepest the host hands images over at
// (float, but 16 bits under a host of integer images only).
int deepest_offered_bits(const testhost::HostProfile& profile)
{
    for (const testhost::PixelDepth depth :
         {testhost::PixelDepth::Float, testhost::PixelDepth::Short, testhost::PixelDepth::Byte})
        if (profile.offers(depth))
            return testhost::bits_of(depth);
    return 32;  // a host that offers none: the render refuses it by name
}

struct RenderInputs {
    RgbaPicture source;
    std::vector<std::pair<std::string, RgbaPicture>> layers;
};

// A picture as the host hands it to the plug-in: at the render depth and scale.
testhost::HostImage host_image_of(const RgbaPicture& picture, testhost::PixelDepth depth,
                                  bool premultiplied, OfxPointD scale)
{
    testhost::HostImage image(OfxRectI{0, 0, picture.width, picture.height}, depth,
                              premultiplied);
    store_to_host(picture, testhost::bits_of(depth), premultiplied, image.data(),
                  image.row_bytes());
    return image.scaled(scale);
}

std::string names_list(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ", ") + ("'" + n + "'");
    return list.empty() ? "none" : list;
}

std::string timing_line(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : 0.5 * (seconds[n / 2 - 1] + seconds[n / 2]);
    char text[160];
    std::snprintf(text, sizeof text, "render action: min %.3f ms, median %.3f ms over %zu runs\n",
                  seconds.front() * 1e3, median * 1e3, n);
    return text;
}

// ---------------------------------------------------------------- the output

// Where the picture goes, settled before any plug-in runs.
struct RenderOutput {
    ImageType type = ImageType::from_name;
    int stream = -1;  // the command's own stream the --out name leads to, held; -1 for a file
};

ImageType asked_type(const CommandLine& line)
{
    return line.output_type == "png"   ? ImageType::png
           : line.output_type == "exr" ? ImageType::exr
                                       : ImageType::from_name;
}

// Whether descriptors `a` and `b` lead to the same file (the same pipe, terminal or file).
bool same_file(int a, int b)
{
    struct stat one, other;
    return ::fstat(a, &one) == 0 && ::fstat(b, &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

// Settles where the picture goes, or refuses the --out name with a message. A name that leads to
// one of the command's own streams is held now, as the command was started with it: the
// rendering child points its standard output at standard error. When the picture goes where
// standard output goes, standard output is pointed at standard error for the rest of the
// command (at nothing, when there is no standard error), so nothing else reaches the picture's
// stream: neither the times of --repeat nor what a plug-in in this process prints.
bool settle_output(const CommandLine& line, RenderOutput& output)
{
    std::string error;
    if (!hold_output_stream(line.output, output.stream, error)) {
        print_error(error);
        return false;
    }
    if (!output_type(line.output, asked_type(line), output.stream >= 0, output.type)) {
        print_error(line.output + ": unknown image type; use a .png or .exr name, or --type");
        return false;
    }
    if (output.stream >= 0 && same_file(output.stream, STDOUT_FILENO)) {
        std::fflush(stdout);
        if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(nothing, STDOUT_FILENO);
            ::close(nothing);
        }
    }
    return true;
}

// QVHOST_TEST_HOLD_WRITE stops the process writing the output (SIGSTOP) once the picture is in
// its file and before the file takes its name, so that a test can end the command at the moment
// a write is most exposed, however fast the write; QVHOST_TEST_NAMED_PARTIAL writes through a
// hidden named file, as on a file system that cannot make a file without a name.
void apply_write_test_hooks(ImageWriteOptions& options)
{
    if (std::getenv("QVHOST_TEST_HOLD_WRITE"))
        options.before_naming = [] { std::raise(SIGSTOP); };
    if (std::getenv("QVHOST_TEST_NAMED_PARTIAL"))
        options.unnamed_file = false;
}

int render_work(const CommandLine& line, const RenderInputs& inputs,
                const RenderOutput& destination, WorkChannel& channel)
{
    testhost::PixelDepth depth = testhost::PixelDepth::Float;
    testhost::depth_from_bits(line.depth_bits, &depth);
    testhost::TestHost host(make_profile(line), line.threads);
    const bool premultiplied = !line.straight && !host.profile().straight_images_only;
    time_plugin_code(host, channel);
    const std::string shortfall = host.thread_shortfall();
    if (!shortfall.empty())
        channel.error("qvhost: note: " + shortfall + "\n");
    LoadedPlugin loaded;
    std::string context;
    const testhost::ContextDescription* described_context = nullptr;
    const int status = load_and_describe(host, line, channel, loaded, context, described_context);
    if (status != exit_ok)
        return status;
    testhost::Plugin& plugin = *loaded.plugin;
    const testhost::ContextDescription& described = *described_context;

    // Check every value and clip name before the plug-in sees an instance.
    std::vector<testhost::ParamValue> values;
    for (const auto& [name, text] : line.sets) {
        const testhost::ParamDescription* param = described.param(name);
        if (!param) {
            std::vector<std::string> names;
            for (const testhost::ParamDescription& p : described.params)
                if (p.has_value())
                    names.push_back(p.name);
            channel.error(error_line("unknown parameter '" + name + "'; " + plugin.identifier() +
                                     " has " + names_list(names)));
            return exit_bad_input;
        }
        testhost::ParamValue value;
        std::string warning, error;
        if (!parse_param_value(*param, text, value, warning, error)) {
            channel.error(error_line(error));
            return exit_bad_input;
        }
        if (!warning.empty())
            channel.error("qvhost: warning: " + warning);
        values.push_back(value);
    }
    std::vector<std::string> input_clips;
    for (const testhost::ClipDescription& clip : described.clips)
        if (clip.name != kOfxImageEffectOutputClipName)
            input_clips.push_back(clip.name);
    for (const auto& layer : inputs.layers) {
        if (layer.first == kOfxImageEffectSimpleSourceClipName ||
            std::find(input_clips.begin(), input_clips.end(), layer.first) == input_clips.end()) {
            std::vector<std::string> extra;
            for (const std::string& clip : input_clips)
                if (clip != kOfxImageEffectSimpleSourceClipName)
                    extra.push_back(clip);
            channel.error(error_line("unknown extra clip '" + layer.first + "'; " +
                                     plugin.identifier() + " has " + names_list(extra)));
            return exit_bad_input;
        }
    }

    // The source picture at the scale asked for, as the host renders it; the project is the
    // picture, in the host's region units.
    const testhost::HostProfile::ScaledFrame frame = host.profile().frame_at(
        OfxRectI{0, 0, inputs.source.width, inputs.source.height},
        OfxPointD{line.scale.x, line.scale.y}, line.pixel_aspect);
    testhost::InstanceSettings settings;
    settings.project_size = frame.project_size;
    settings.project_extent = frame.project_size;
    settings.pixel_aspect_ratio = line.pixel_aspect;
    channel.step("the create-instance action");
    std::unique_ptr<testhost::Instance> instance = plugin.create_instance(context, settings);

    channel.step("connecting the input clips");
    if (instance->has_clip(kOfxImageEffectSimpleSourceClipName))
        instance->connect(kOfxImageEffectSimpleSourceClipName,
                          host_image_of(inputs.source, depth, premultiplied,
                                        frame.render_scale));
    for (const auto& [clip, picture] : inputs.layers)
        instance->connect(clip,
                          host_image_of(picture, depth, premultiplied, frame.render_scale));

    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& name = line.sets[i].first;
        channel.step("the instance-changed action for '" + name + "'");
        const OfxStatus set = instance->set_value(name, values[i], line.time);
        if (set != kOfxStatOK) {
            channel.error(error_line("setting '" + name + "' failed with status " +
                                     describe_status(set)));
            report_diagnostics(instance->diagnostics(), channel);
            return set == kOfxStatErrValue ? exit_bad_input : exit_plugin_failed;
        }
    }

    testhost::RenderRequest request;
    request.time = line.time;
    request.render_scale = frame.render_scale;
    request.window =
        line.has_bounds
            ? OfxRectI{line.bounds.x1, line.bounds.y1, line.bounds.x2, line.bounds.y2}
            : frame.bounds;
    request.output_bounds = request.window;
    request.depth = depth;
    request.premultiplied = premultiplied;

    testhost::HostImage output;
    std::vector<double> seconds;
    bool fault = false;
    for (int run = 0; run < line.repeat; ++run) {
        channel.step("the render action" +
                     (line.repeat > 1 ? " (run " + std::to_string(run + 1) + ")" : std::string()));
        const testhost::RenderResult result = instance->render(request, &output);
        if (result.status != kOfxStatOK) {
            channel.error(error_line("the render action failed with status " +
                                     describe_status(result.status)));
            report_diagnostics(instance->diagnostics(), channel);
            report_messages(host, channel);
            return exit_plugin_failed;
        }
        seconds.push_back(result.action_seconds);
        fault |= report_diagnostics(instance->diagnostics(), channel);
        instance->clear_diagnostics();
    }

    RgbaPicture picture;
    load_from_host(output.data(), output.row_bytes(), output.width(), output.height(),
                   testhost::bits_of(output.depth()), output.premultiplied(), picture);

    channel.step("the destroy-instance action");
    instance.reset();
    channel.step("unloading " + line.plugin);
    loaded.binary.reset();
    report_messages(host, channel);
    fault |= report_diagnostics(host.diagnostics(), channel);

    channel.writing_step("writing " + line.output);
    ImageWriteOptions options;
    options.png_bits = line.depth_bits == 8 ? 8 : 16;
    options.exr_samples = ExrSamples::full_float;
    options.type = destination.type;
    options.stream = destination.stream;
    options.before_partial_file = [&channel](const std::string& partial) {
        channel.partial_file(partial);
    };
    apply_write_test_hooks(options);
    std::string error;
    if (!write_image(line.output, picture, options, error)) {
        channel.error(error_line(error));
        return exit_bad_input;
    }
    if (line.timed)
        channel.output(timing_line(seconds));
    return fault ? exit_plugin_failed : exit_ok;
}

// Runs a command's plug-in work, turning host errors into messages.
template <class Work>
int guarded(Work work, WorkChannel& channel)
{
    try {
        return work();
    } catch (const testhost::HostError& e) {
        channel.error(error_line(e.what()));
        return exit_plugin_failed;
    } catch (const std::bad_alloc&) {
        channel.error(error_line("out of memory"));
        return exit_plugin_failed;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine line;
    std::string error;
    if (!parse_command_line(args, line, error)) {
        print_error(error);
        std::fputs("run 'qvhost help' for the commands and options\n", stderr);
        return exit_bad_input;
    }
    if (line.command == Command::help) {
        std::fputs(usage_text(), stdout);
        return exit_ok;
    }
    IsolationOptions isolation;
    isolation.isolate = !line.in_process;
    isolation.timeout_seconds = line.timeout_seconds;

    if (line.command == Command::list)
        return run_list(line, isolation);

    if (names_a_path(line.plugin) && !path_exists(line.plugin)) {
        print_error(line.plugin + ": no such file or folder");
        return exit_bad_input;
    }
    if (line.command == Command::describe)
        return run_isolated(
            [&](WorkChannel& channel) {
                return guarded([&] { return describe_work(line, channel); }, channel);
            },
            isolation);

    // render: a depth the host does not hand over, and every picture, before any plug-in runs.
    const testhost::HostProfile profile = make_profile(line);
    if (line.depth_bits == 0)
        line.depth_bits = deepest_offered_bits(profile);
    testhost::PixelDepth depth = testhost::PixelDepth::Float;
    testhost::depth_from_bits(line.depth_bits, &depth);
    if (!profile.offers(depth)) {
        print_error("--depth " + std::to_string(line.depth_bits) + ": --host " + line.host_name +
                    " hands images over at " + profile.offered_bits() + " bits only");
        return exit_bad_input;
    }
    RenderInputs inputs;
    // First where the picture goes, while the streams are as the command was started with them.
    RenderOutput destination;
    if (!settle_output(line, destination))
        return exit_bad_input;
    if (!read_image(line.input, inputs.source, error)) {
        print_error(error);
        return exit_bad_input;
    }
    for (const auto& [clip, source] : line.layers) {
        RgbaPicture picture;
        if (!read_image(source, picture, error)) {
            print_error(error);
            return exit_bad_input;
        }
        inputs.layers.emplace_back(clip, std::move(picture));
    }
    return run_isolated(
        [&](WorkChannel& channel) {
            return guarded([&] { return render_work(line, inputs, destination, channel); },
                           channel);
        },
        isolation);
}
