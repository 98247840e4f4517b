// Host events: external events raised in the host through the connection of the latest Init.
#include "services/HostEvents.h"

#include <algorithm>

#include "binding/Binding.h"
#include "binding/NarrowText.h"

using namespace v8abi;

std::unique_ptr<WChar[]> NarrowToHostWide(const std::string& text, size_t& size) {
  // No code page spells a text in more UTF-16 units than it has bytes.
  const size_t n = text.size() + 1;
  auto buffer = std::make_unique<WChar[]>(n);  // zero-filled
  NarrowToHostUnits(text, buffer.get());
  size = 2 * n;
  return buffer;
}

void PostHostEvent(const wchar_t* source, const wchar_t* eventName, const std::string& ansiData) {
  size_t size = 0;
  std::unique_ptr<WChar[]> data = NarrowToHostWide(ansiData, size);
  HostString hostSource = ToHostString(source);
  HostString hostName = ToHostString(eventName);
  // Held for the call: the connection cannot be withdrawn while the host is inside it.
  const THostConnection::Hold hold(HostConnection);
  void* connection = hold.Get();
  if (connection == nullptr) return;
  TableOf<ConnectionTable>(connection)
      .ExternalEvent(connection, hostSource.data(), hostName.data(), data.get());
}

namespace {

std::vector<WChar> HostUnitsOf(const wchar_t* text) {
  const HostString units = ToHostString(text);
  return std::vector<WChar>(units.c_str(), units.c_str() + units.size() + 1);
}

}  // namespace

HostEventSeries::HostEventSeries(const wchar_t* source, const wchar_t* eventName)
    : source_(HostUnitsOf(source)), name_(HostUnitsOf(eventName)) {}

void HostEventSeries::Post(std::string_view ansiData) {
  // No code page spells a text in more UTF-16 units than it has bytes.
  if (data_.size() < ansiData.size() + 1) data_.resize(ansiData.size() + 1);
  data_[NarrowToHostUnits(ansiData, data_.data())] = 0;
  const THostConnection::Hold hold(HostConnection);
  void* connection = hold.Get();
  if (connection == nullptr) return;
  TableOf<ConnectionTable>(connection).ExternalEvent(connection, source_.data(), name_.data(), data_.data());
}
