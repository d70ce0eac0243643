// GIF and WebM figures. Writes the quality benchmark's scrolling-editor clip (1280x720, 30 fps)
// and makes its GIF at the defaults (10 fps, 800 px wide) with each dithering, and with the
// ffmpeg command-line tool's two-pass palette (palettegen, then paletteuse with its defaults).
// Prints the size and the PSNR against the clip at the GIF's rate and size (the tool's psnr
// filter). Then encodes 10 s of the clip scaled to 1920x1080 with the VP9 encoder as a recording
// would (realtime deadline, cpu-used 8, row-mt, 2 threads) and prints frames per second.
//   kvc_export_bench [WORK_FOLDER [SECONDS [gif|vp9|all]]]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "Gif.h"
#include "ScreenClips.h"
#include "SourceInfo.h"

extern "C" {
#include <libavutil/log.h>
}

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs a program with its output into `log`; its exit status.
int run(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PSNR of a GIF against the clip brought to the GIF's rate and size.
double psnr(const std::string& gif, const std::string& clip, const std::string& work) {
    const std::string log = work + "/psnr.txt";
    run({"ffmpeg", "-hide_banner", "-nostdin", "-i", gif, "-i", clip, "-lavfi",
         "[1:v]fps=10,scale=800:450:flags=lanczos,format=rgb24[ref];[0:v]format=rgb24[g];[g][ref]"
         "psnr",
         "-f", "null", "-"},
        log);
    std::smatch m;
    const std::string text = slurp(log);
    if (std::regex_search(text, m, std::regex("average:([0-9.]+|inf)")))
        return m[1] == "inf" ? 99 : std::stod(m[1]);
    return 0;
}

double childCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int GifPart(const std::string& clip, const std::string& work, int secs) {
    std::printf("== GIF of the scrolling editor clip (%dx%d, %d fps, %d s) at 10 fps, 800 px ==\n",
                W, H, FPS, secs);
    std::printf("  %-40s %10s %8s %8s\n", "maker", "KB", "PSNR dB", "wall s");

    kvc::exp::TSourceInfo info;
    std::string error;
    if (!kvc::exp::ProbeRecording(clip, info, error)) {
        std::printf("cannot read the clip: %s\n", error.c_str());
        return 1;
    }
    const kvc::exp::TSpan all{0, info.FrameCount() - 1};
    for (const char* dither : {"bayer:bayer_scale=5", "none", "sierra2_4a"}) {
        kvc::exp::TGifSettings s;
        s.dither = dither;
        const std::string out = work + "/ours.gif";
        fs::remove(out);
        std::atomic<bool> cancel{false};
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t estimate = kvc::exp::EstimateGifBytes(info, all, s, cancel);
        const auto t1 = std::chrono::steady_clock::now();
        const auto r = kvc::exp::SaveGif(info, all, s, out, {}, cancel);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        if (r.status != kvc::exp::TExportStatus::Done) {
            std::printf("  ours (%s) failed: %s\n", dither, r.message.c_str());
            continue;
        }
        std::printf("  %-40s %10.0f %8.2f %8.1f   (estimate %.0f KB in %.1f s)\n",
                    (std::string("ours, dither=") + dither).c_str(), fs::file_size(out) / 1024.0,
                    psnr(out, clip, work), wall, estimate / 1024.0,
                    std::chrono::duration<double>(t1 - t0).count());
    }
    {
        const std::string pal = work + "/palette.png", out = work + "/tool.gif";
        const std::string filters = "fps=10,scale=800:-1:flags=lanczos";
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = run({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", clip, "-vf",
                             filters + ",palettegen", pal},
                            work + "/tool.txt") == 0 &&
                        run({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", clip, "-i", pal,
                             "-lavfi", filters + "[x];[x][1:v]paletteuse", out},
                            work + "/tool.txt") == 0;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (ok)
            std::printf("  %-40s %10.0f %8.2f %8.1f\n", "ffmpeg tool, palettegen + paletteuse",
                        fs::file_size(out) / 1024.0, psnr(out, clip, work), wall);
        else
            std::printf("  the ffmpeg tool failed (see %s/tool.txt)\n", work.c_str());
    }

    return 0;
}

int Vp9Part(const std::string& clip, const std::string& work, int secs) {
    std::printf("== VP9 at 1920x1080, 30 fps: realtime, cpu-used 8, row-mt, 2 threads ==\n");
    // The clip at 1920x1080 first, so that the timed run is reading and encoding only.
    const int vpxFrames = std::min(secs, 10) * FPS;
    const std::string big = work + "/editor-1080.y4m";
    if (run({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", clip, "-frames:v",
             std::to_string(vpxFrames), "-vf", "scale=1920:1080:flags=bicubic", "-pix_fmt",
             "yuv420p", big},
            work + "/scale.txt") != 0) {
        std::printf("  scaling the clip failed (see %s/scale.txt)\n", work.c_str());
        return 1;
    }
    const double cpu0 = childCpu();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = run({"ffmpeg",
                        "-hide_banner",
                        "-nostdin",
                        "-y",
                        "-i",
                        big,
                        "-c:v",
                        "libvpx-vp9",
                        "-deadline",
                        "realtime",
                        "-cpu-used",
                        "8",
                        "-row-mt",
                        "1",
                        "-threads",
                        "2",
                        "-b:v",
                        "2000k",
                        "-f",
                        "webm",
                        work + "/vp9.webm"},
                       work + "/vp9.txt");
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = childCpu() - cpu0;
    fs::remove(big);
    if (rc != 0) {
        std::printf("  the encode failed (see %s/vp9.txt)\n", work.c_str());
        return 1;
    }
    std::printf("  %d frames in %.1f s wall: %.1f frames/s; %.1f CPU ms per frame (reading the "
                "clip included)\n",
                vpxFrames, wall, vpxFrames / wall, 1000 * cpu / vpxFrames);
    std::printf("  every frame at 30 fps needs 30 frames/s beside the capture's own work; the "
                "machine is shared, so these figures are noisy\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const std::string work =
        argc > 1 ? argv[1] : (fs::temp_directory_path() / "kvc-export").string();
    const int secs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    const std::string part = argc > 3 ? argv[3] : "all"; // "gif", "vp9" or "all"
    fs::create_directories(work);
    const std::string clip = work + "/editor.y4m";
    WriteClip(clip, secs * FPS, EditorFrame);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int gif = part == "vp9" ? 0 : GifPart(clip, work, secs);
    const int vp9 = part == "gif" ? 0 : Vp9Part(clip, work, secs);
    return gif != 0 ? gif : vp9;
}
