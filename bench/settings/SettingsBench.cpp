// The settings file is read and parsed on every health check, so its cost is measured here,
// side by side with nlohmann::json on the same bytes.
#include "Json5Reader.h"
#include "ServerSettings.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

using nerio::Json5Reader;

// An appsettings.json as a real server ships it, about 2 KB.
const std::string& typicalSettings() {
    // Built once, on the first call. BM_ServerURL writes this text to disk and expects port 5010
    // back, so the http port here and the check there must change together.
    static const std::string text = R"({
  "Logging": {
    "LogLevel": {
      "Default": "Information",
      "Microsoft": "Warning",
      "Microsoft.Hosting.Lifetime": "Information",
      "Microsoft.EntityFrameworkCore.Database.Command": "Warning",
      "System.Net.Http.HttpClient": "Warning"
    },
    "Console": { "FormatterName": "simple", "FormatterOptions": { "SingleLine": true, "TimestampFormat": "HH:mm:ss " } }
  },
  "AllowedHosts": "*",
  "Urls": "https://*:5011;http://*:5010",
  "Kestrel": {
    "Endpoints": {
      "Https": { "Url": "https://*:5011", "Certificate": { "Path": "certs/localhost.pfx", "Password": "" } },
      "Http": { "Url": "http://*:5010", "RedirectToHttps": false }
    },
    "Limits": { "MaxConcurrentConnections": 100, "MaxRequestBodySize": 52428800, "KeepAliveTimeout": "00:02:00" }
  },
  "ConnectionStrings": {
    "Default": "Data Source=nerio-admin.db;Cache=Shared",
    "Audit": "Data Source=audit.db;Cache=Shared;Foreign Keys=True"
  },
  "Authentication": {
    "Cookie": { "Name": ".NerioAdmin.Auth", "ExpireTimeSpan": "08:00:00", "SlidingExpiration": true },
    "Oidc": { "Enabled": false, "Authority": "https://login.example.com/realms/nerio", "ClientId": "nerio-admin", "Scopes": ["openid", "profile", "email", "offline_access"] }
  },
  "Features": {
    "Dashboard": true, "Reports": true, "Scheduler": false, "Telemetry": false,
    "MaxUploadMegabytes": 50, "SessionTimeoutMinutes": 480, "Theme": "system"
  },
  "Backup": {
    "Enabled": true, "Folder": "backups", "KeepDays": 14, "Schedule": "0 3 * * *",
    "Exclude": ["*.tmp", "*.log", "cache/**"]
  },
  "Mail": {
    "Host": "smtp.example.com", "Port": 587, "UseStartTls": true, "From": "admin@example.com",
    "Templates": { "Welcome": "templates/welcome.html", "Reset": "templates/reset.html" }
  },
  "RateLimits": [
    { "Path": "/api/login", "PermitLimit": 10, "WindowSeconds": 60, "QueueLimit": 0 },
    { "Path": "/api/export", "PermitLimit": 2, "WindowSeconds": 300, "QueueLimit": 1 },
    { "Path": "/api/*", "PermitLimit": 600, "WindowSeconds": 60, "QueueLimit": 20 }
  ],
  "Version": 3.25
}
)";
    return text;
}

// About 1 MB of plain JSON records with the usual mix of strings, numbers, flags and nesting.
const std::string& largeDocument() {
    // The lambda runs once, on the first call, and later callers share the same string. The
    // benchmarks fetch it as an argument, before their timed loop, so building it is not measured.
    static const std::string text = [] {
        // The fixed seed repeats the same numbers on each run, so both parsers, and successive
        // runs of one build, work on equal bytes.
        std::mt19937 random(42);
        std::uniform_int_distribution<int> digit(0, 999999);
        std::string out = "[\n";
        // The size is tested before a record is added, so the text ends with the whole record that
        // crosses 1,000,000 bytes.
        for (int i = 0; out.size() < 1'000'000; ++i) {
            // The comma goes before each record but the first. A trailing one would not be plain
            // JSON, and nlohmann would reject it.
            if (i > 0)
                out += ",\n";
            out += R"(  {"id": )" + std::to_string(i) + R"(, "name": "record number )" +
                   std::to_string(i) + R"(", "active": )" + (i % 3 ? "true" : "false") +
                   R"(, "score": )" + std::to_string(digit(random)) + "." +
                   std::to_string(digit(random) % 1000) + R"(, "tags": ["alpha", "beta \"q\"", )" +
                   std::to_string(digit(random)) + R"(], "owner": {"email": "user)" +
                   std::to_string(i % 97) + R"(@example.com", "quota": )" +
                   std::to_string(digit(random)) + R"(e-3, "note": null}})";
        }
        out += "\n]\n";
        return out;
    }();
    return text;
}

// One object with tens of thousands of members: the reader's member index at work.
const std::string& wideObject() {
    static const std::string text = [] {
        std::string out = "{";
        // Every name is new, as in {"member0": 0,"member1": 1}, so the object keeps growing and no
        // member is a duplicate.
        for (int i = 0; out.size() < 1'000'000; ++i)
            out += "\"member" + std::to_string(i) + "\": " + std::to_string(i) + ",";
        // Each member left a comma behind it; the last one is overwritten with the closing brace,
        // which keeps the text valid.
        out.back() = '}';
        return out;
    }();
    return text;
}

void parseJson5(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The value lives for one iteration, so the measured time includes freeing the parsed
        // document as well as building it.
        auto value = Json5Reader::parse(text);
        if (!value)
            state.SkipWithError("the reader rejected the document");
        // Without this the compiler could drop work whose result is never used.
        benchmark::DoNotOptimize(value);
    }
    // Turns the time into bytes per second, so that the 2 KB and 1 MB documents can be compared.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void parseNlohmann(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // No callback, and false for exceptions: a syntax error comes back as a discarded value,
        // which the next line tests, instead of being thrown.
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded())
            state.SkipWithError("nlohmann rejected the document");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Json5Reader_Typical2KB(benchmark::State& state) {
    parseJson5(state, typicalSettings());
}
void BM_Nlohmann_Typical2KB(benchmark::State& state) {
    parseNlohmann(state, typicalSettings());
}
void BM_Json5Reader_Records1MB(benchmark::State& state) {
    parseJson5(state, largeDocument());
}
void BM_Nlohmann_Records1MB(benchmark::State& state) {
    parseNlohmann(state, largeDocument());
}
void BM_Json5Reader_WideObject1MB(benchmark::State& state) {
    parseJson5(state, wideObject());
}
void BM_Nlohmann_WideObject1MB(benchmark::State& state) {
    parseNlohmann(state, wideObject());
}

BENCHMARK(BM_Json5Reader_Typical2KB);
BENCHMARK(BM_Nlohmann_Typical2KB);
// The 1 MB runs are reported in microseconds; the 2 KB ones above keep the library's default of
// nanoseconds.
BENCHMARK(BM_Json5Reader_Records1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nlohmann_Records1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Json5Reader_WideObject1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nlohmann_WideObject1MB)->Unit(benchmark::kMicrosecond);

// One whole health-check lookup: environment, file read, parse, choice and loopback URL.
void BM_ServerURL(benchmark::State& state) {
    // The folder and the file in it are deleted when this goes out of scope, also on an early
    // return.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the first lookup reads the file.
    std::ofstream(dir.filePath("appsettings.json").toStdString()) << typicalSettings();
    ::setenv("NERIO_ADMIN_DATA_DIR", dir.path().toLocal8Bit().constData(), 1);
    for (auto _ : state) {
        QUrl url = nerio::ServerSettings::serverURL().url;
        // The file offers https on 5011 and http on 5010; the lookup has to choose the http one.
        if (url.port() != 5010)
            state.SkipWithError("unexpected URL");
        benchmark::DoNotOptimize(url);
    }
    ::unsetenv("NERIO_ADMIN_DATA_DIR");
}
BENCHMARK(BM_ServerURL)->Unit(benchmark::kMicrosecond);

} // namespace

// The generated main creates no QCoreApplication, so benchmarks here can use only those parts of
// Qt that work without one.
BENCHMARK_MAIN();
