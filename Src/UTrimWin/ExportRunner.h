// Runs one export job (a trim, a GIF, a WebM file, a size estimate, reading a recording) on a
// thread that this object starts and joins. Progress and the end are delivered on the GUI thread;
// the worker never waits for it. Destroying the runner cancels the job and waits for its end.
#pragma once

#include "ExportJob.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kvc::exp {
struct TSourceInfo;
}

class TExportRunner : public QObject {
    Q_OBJECT
public:
    using TJob = std::function<kvc::exp::TExportResult(const kvc::exp::TProgressFn&,
                                                       const std::atomic<bool>&)>;
    explicit TExportRunner(QObject* parent = nullptr);
    ~TExportRunner() override;

    // False while a job runs.
    bool Start(TJob job);
    // Starts reading what the recording at `path` holds into `into` (Done, or Failed with the
    // reason, or Cancelled).
    bool StartProbe(const QString& path, std::shared_ptr<kvc::exp::TSourceInfo> into);
    // Asks the job to stop; it ends with TExportStatus::Cancelled soon after.
    void Cancel();
    // Cancels and waits for the worker to end (a deliberate wait; the job checks the flag at
    // every packet).
    void CancelAndWait();
    bool IsRunning() const { return m_running; }

Q_SIGNALS:
    void Progress(double part);
    void Finished(const kvc::exp::TExportResult& result);

private:
    void Join();

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<double> m_progress{0};
    std::atomic<bool> m_progressPosted{false};
    bool m_running = false;
    int m_generation = 0; // of the job running; reports of an abandoned one are dropped
};
