#include "utils/settings_manager.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// A settings file, in a folder of its own, holding that many profiles as the
// store writes them; the folder goes with the fixture. Full profiles take
// about 560 bytes each, so that 100,000 of them would pass the size limit
// of the file; small ones hold two members.
class SettingsFixture
{
public:
    SettingsFixture(int profiles, bool full)
    {
        file = _dir.filePath("settings.json");
        SettingsDocument document = SettingsManager(file).get_default_settings();
        const Profile model
            = full ? document["profiles"].begin().value() : Profile { { "save_path", "" }, { "sensitivity", 50 } };
        SettingsDocument::object_t& stored = document["profiles"].get_ref<SettingsDocument::object_t&>();
        stored.clear();
        for (int i = 0; i < profiles; ++i) {
            Profile profile = model;
            profile["save_path"] = "/home/user/Pictures/Screenshots/" + std::to_string(i);
            // Appended directly: this fixture must not itself take the
            // quadratic path it measures.
            static_cast<SettingsDocument::object_t::Container&>(stored).emplace_back(
                "Profile " + std::to_string(i), std::move(profile));
        }
        document["current_profile"] = "Profile " + std::to_string(profiles / 2);
        const std::string text = SettingsManager::to_file_form(document);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(text.data(), qint64(text.size())) != qint64(text.size()))
            throw std::runtime_error("cannot write the settings fixture");
        bytes = qint64(text.size());
    }

    QString file;
    qint64 bytes = 0;

private:
    QTemporaryDir _dir;
};

void sizes(benchmark::internal::Benchmark* benchmark)
{
    for (const int count : { 1000, 10000, 100000 })
        benchmark->Args({ count, 0 });
    // The most full profiles that fit in a file the store reads.
    benchmark->Args({ 25000, 1 });
}

void set_counters(benchmark::State& state, const SettingsFixture& fixture)
{
    state.counters["profiles"] = double(state.range(0));
    state.counters["full"] = double(state.range(1));
    state.counters["MiB"] = double(fixture.bytes) / (1024.0 * 1024.0);
    state.SetBytesProcessed(int64_t(state.iterations()) * fixture.bytes);
}

// What a start costs before the window shows: reading and checking the file.
void BM_settings_load(benchmark::State& state)
{
    const SettingsFixture fixture(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        SettingsManager store(fixture.file);
        benchmark::DoNotOptimize(store.settings().size());
    }
    set_counters(state, fixture);
}
BENCHMARK(BM_settings_load)->Apply(sizes)->Unit(benchmark::kMillisecond);

// One Save: the whole document is written again.
void BM_settings_save(benchmark::State& state)
{
    const SettingsFixture fixture(int(state.range(0)), state.range(1) != 0);
    SettingsManager store(fixture.file);
    for (auto _ : state)
        store.save_settings();
    set_counters(state, fixture);
}
BENCHMARK(BM_settings_save)->Apply(sizes)->Unit(benchmark::kMillisecond);

// What the profile controller asks for at start: the names for the list,
// then the current profile for the fields.
void BM_settings_profile_list_and_current(benchmark::State& state)
{
    const SettingsFixture fixture(int(state.range(0)), state.range(1) != 0);
    const SettingsManager store(fixture.file);
    for (auto _ : state) {
        const SettingsDocument profiles = store.get_profiles();
        int names = 0;
        for (auto it = profiles.begin(); it != profiles.end(); ++it)
            names += int(it.key().size());
        benchmark::DoNotOptimize(names);
        benchmark::DoNotOptimize(store.get_profile());
    }
    set_counters(state, fixture);
}
BENCHMARK(BM_settings_profile_list_and_current)->Apply(sizes)->Unit(benchmark::kMillisecond);

} // namespace
