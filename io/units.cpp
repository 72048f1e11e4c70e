// The shared unit and the default "fort.N" files; see units.h.
#include "io/units.h"

namespace navek::io {

Units::~Units() = default;

void Units::close_shared() {
  // The flag is cleared even when no file is open, so a file opened later on the unit does not
  // count as complete until complete_shared says so again.
  shared_complete_ = false;
  if (!shared_) return;
  // The file is moved out before it is closed, so the unit is already empty if close throws and
  // the failed file is not closed a second time.
  std::unique_ptr<UnitFile> f = std::move(shared_);
  f->close();
}

TextOut& Units::open_text_out(const std::string& name) {
  // The old file is closed (checked) before the new one is built, so when the new file's
  // constructor throws, the unit is left empty and not holding the old file.
  close_shared();
  auto f = std::make_unique<TextOut>(name);
  TextOut& ref = *f;
  shared_ = std::move(f);
  return ref;
}

TextIn& Units::open_text_in(const std::string& name) {
  close_shared();
  auto f = std::make_unique<TextIn>(name);
  TextIn& ref = *f;
  shared_ = std::move(f);
  return ref;
}

BinaryOut& Units::open_binary_out(const std::string& name, std::size_t reclen) {
  close_shared();
  auto f = std::make_unique<BinaryOut>(name, reclen);
  BinaryOut& ref = *f;
  shared_ = std::move(f);
  return ref;
}

BinaryIn& Units::open_binary_in(const std::string& name, std::size_t reclen) {
  close_shared();
  auto f = std::make_unique<BinaryIn>(name, reclen);
  BinaryIn& ref = *f;
  shared_ = std::move(f);
  return ref;
}

TextOut& Units::default_unit(int unit) {
  auto it = defaults_.find(unit);
  if (it != defaults_.end()) return *it->second;
  // Created on the first request and kept in the map; later calls return the same object, and the
  // reference stays valid until close_all or close_after_error clears the map.
  auto f = std::make_unique<TextOut>("fort." + std::to_string(unit), Writing::kGrowing);
  TextOut& ref = *f;
  defaults_[unit] = std::move(f);
  return ref;
}

void Units::close_all() {
  close_shared();
  for (auto& [unit, f] : defaults_) f->close();
  defaults_.clear();
}

void Units::close_after_error() {
  std::unique_ptr<UnitFile> f = std::move(shared_);
  if (f) {
    try {
      // A file marked complete is closed and kept; any other is discarded. Each exception is
      // swallowed here and below, so every default file still gets its close.
      if (shared_complete_)
        f->close();
      else
        f->discard();
    } catch (const std::exception&) {
    }
  }
  shared_complete_ = false;
  for (auto& [unit, d] : defaults_) {
    try {
      d->close();
    } catch (const std::exception&) {
    }
  }
  defaults_.clear();
}

}  // namespace navek::io
