#pragma once
// Cuts a byte stream into lines. CR LF, a lone CR and a lone LF each end one
// line, also when a CR LF pair is split across two arrivals. A line longer
// than kMaxLine bytes is dropped whole, so memory stays bounded. Data handed
// in while a pass is running (a line handler that pumps events) is queued and
// cut after the running pass, in order.
//
// A line handler may throw. The exception leaves Append, and the reader stays
// as if the pass had stopped right after that line: the line counts as
// delivered, and everything not yet cut (the rest of the data, what was
// queued during the pass) waits, in order, for the next Append, which cuts it
// before its own data; Append with no data just goes on. A Reset asked for in
// the pass that threw forgets all of that at once.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "convert/line_end.hpp"

namespace tavlo::client {

class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 32766;

  // The line-end search the reader uses unless told otherwise.
  struct FindLineEnd {
    std::size_t operator()(const char* data, std::size_t from, std::size_t size) const {
      return convert::FindLineEnd(data, from, size);
    }
  };

  // Calls onLine(std::string_view) for every complete line. The view is valid
  // only during the call. `findEnd(data, from, size)` finds each line's end
  // as convert::FindLineEnd does (the receive loop's AVX2 copy hands in its own).
  template <class OnLine, class FindEnd = FindLineEnd>
  void Append(std::string_view data, OnLine&& onLine, FindEnd findEnd = {}) {
    if (inPass_) {
      queued_.append(data);
      return;
    }
    PassGuard guard{inPass_};
    if (queued_.empty()) {
      CutKeepingRest(data, onLine, findEnd);
    } else {
      queued_.append(data);  // behind what a throwing handler left
    }
    while (!queued_.empty()) {
      std::string next;
      next.swap(queued_);
      ApplyReset();
      CutKeepingRest(next, onLine, findEnd);
    }
    ApplyReset();
  }

  // Forgets the unfinished line (a new connection starts), and what a throwing
  // handler left undelivered; while a pass runs, this takes effect between
  // arrivals.
  void Reset() {
    resetRequested_ = true;
    if (inPass_) return;
    queued_.clear();
    ApplyReset();
  }

  bool InPass() const { return inPass_; }
  // The unfinished line held so far (empty while an over-long one is skipped).
  std::string_view Pending() const { return pending_; }

 private:
  struct PassGuard {
    bool& flag;
    explicit PassGuard(bool& f) : flag(f) { flag = true; }
    ~PassGuard() { flag = false; }
  };

  // Empties the held line however the handler leaves (its capacity stays).
  struct ClearAfter {
    std::string& text;
    ~ClearAfter() { text.clear(); }
  };

  void ApplyReset() {
    if (!resetRequested_) return;
    resetRequested_ = false;
    pending_.clear();
    afterCR_ = false;
    discarding_ = false;
  }


  // Cuts `data`; when a handler throws, keeps what it had not cut yet in
  // front of what was queued meanwhile.
  template <class OnLine, class FindEnd>
  void CutKeepingRest(std::string_view data, OnLine& onLine, FindEnd findEnd) {
    std::size_t pos = 0;
    try {
      Cut(data, pos, onLine, findEnd);
    } catch (...) {
      if (resetRequested_) {
        // The handler started over (a new connection) before it threw: what
        // is left belongs to what it left behind.
        queued_.clear();
        ApplyReset();
      } else {
        std::string rest(data.substr(pos));
        rest.append(queued_);
        queued_.swap(rest);
      }
      throw;
    }
  }

  // `pos` is moved past each line's end before the line is handed on, so a
  // handler that throws leaves it where cutting goes on.
  template <class OnLine, class FindEnd>
  void Cut(std::string_view data, std::size_t& pos, OnLine& onLine, FindEnd findEnd) {
    const char* bytes = data.data();
    const std::size_t size = data.size();
    if (afterCR_ && size > 0) {
      afterCR_ = false;
      if (bytes[0] == '\n') pos = 1;  // the LF of a CR LF split across arrivals
    }
    // The line held from the arrivals before, or skipped as too long, ends
    // first; no line after it in this pass is held or skipped, so the loop
    // below asks for neither.
    if (pos < size && (discarding_ || !pending_.empty())) [[unlikely]] {
      const std::size_t end = findEnd(bytes, pos, size);
      if (end == size) {
        Hold(data.substr(pos));
        pos = size;
        return;
      }
      const std::string_view piece(bytes + pos, end - pos);
      pos = PastLineEnd(bytes, end, size);
      if (discarding_) {
        discarding_ = false;
      } else if (pending_.size() + piece.size() <= kMaxLine) {
        pending_.append(piece);
        const ClearAfter clear{pending_};
        onLine(std::string_view(pending_));
      } else {
        pending_.clear();
      }
    }
    while (pos < size) {
      const std::size_t end = findEnd(bytes, pos, size);
      if (end == size) {
        Hold(data.substr(pos));
        pos = size;
        return;
      }
      const std::string_view piece(bytes + pos, end - pos);
      pos = PastLineEnd(bytes, end, size);
      if (piece.size() <= kMaxLine) [[likely]]
        onLine(piece);
    }
  }

  // Where the next line starts after the line end at `end`: past a CR LF
  // pair, or past the one byte; a CR that ends the data may be the first
  // half of a pair, whose LF the next arrival then starts with.
  std::size_t PastLineEnd(const char* bytes, std::size_t end, std::size_t size) {
    if (bytes[end] != '\r') return end + 1;
    if (end + 1 == size) {
      afterCR_ = true;
      return size;
    }
    return bytes[end + 1] == '\n' ? end + 2 : end + 1;
  }

  void Hold(std::string_view rest) {
    if (discarding_) return;
    if (pending_.size() + rest.size() > kMaxLine) {
      pending_.clear();
      pending_.shrink_to_fit();
      discarding_ = true;
      return;
    }
    pending_.append(rest);
  }

  std::string pending_;
  std::string queued_;
  bool afterCR_ = false;
  bool discarding_ = false;
  bool inPass_ = false;
  bool resetRequested_ = false;
};

}  // namespace tavlo::client
