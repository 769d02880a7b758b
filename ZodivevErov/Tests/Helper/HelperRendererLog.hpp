#pragma once

#include <sys/wait.h>

#include <glib.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"

// Collects the lines the helper logs about its icon renderer while it lives, from any thread.
class RendererLog {
public:
    RendererLog()
        : handler_(g_log_set_handler(Helper::HelperDocumentIconRenderer::logDomain,
                                     G_LOG_LEVEL_MASK, &RendererLog::record, this))
    {
    }
    ~RendererLog()
    {
        g_log_remove_handler(Helper::HelperDocumentIconRenderer::logDomain, handler_);
    }
    RendererLog(const RendererLog&) = delete;
    RendererLog& operator=(const RendererLog&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer log)
    {
        auto* self = static_cast<RendererLog*>(log);
        const std::lock_guard lock(self->mutex_);
        self->lines_.emplace_back(message);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    guint handler_;
};

// True when this process has no child, running or unreaped.
inline bool noChildLeft()
{
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}
