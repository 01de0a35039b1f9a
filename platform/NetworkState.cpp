#include "platform/NetworkState.h"

#include <string>
#include <utility>

#include "platform/HostFile.h"

namespace platform {
namespace {

std::string LinkFilePath() { return RootFolder("device") + "/" + kEthernetLinkFile; }

}  // namespace

uint32_t ReadEthernetLinkState() {
  const std::optional<std::string> text = ReadHostText(LinkFilePath());
  if (!text) return 1;
  const size_t first = text->find_first_not_of(" \t\r\n");
  return first != std::string::npos && (*text)[first] == '0' ? 0 : 1;
}

bool NetworkNotification::Start(Callback callback) {
  if (!callback) return false;
  return m_watch.Start(RootFolder("device"), kEthernetLinkFile,
                       [callback = std::move(callback)] { callback(ReadEthernetLinkState()); });
}

void NetworkNotification::Stop() { m_watch.Stop(); }

}  // namespace platform
