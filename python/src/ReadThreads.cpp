/*
 * Reads rows [start, stop) of a planned table into numpy arrays by cutting them into contiguous
 * ranges, each with its own RangeReader. The arrays are allocated first. Worker threads and the
 * calling thread claim ranges through an atomic counter, read them, and copy number, date,
 * logical, mask, deleted and stamp data straight into each range's slice. Meanwhile the calling
 * thread goes through the ranges strictly in order and reacquires the GIL to turn each finished
 * range's texts into Python objects. Once the threads are joined, errors are raised, category
 * ranges are merged into the first reader, and the result dict is built.
 */
#include "ReadThreads.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "TableError.h"
#include "TextObjects.h"

namespace py = pybind11;

namespace qvpy {

namespace {

// The vector's elements as a numpy array that owns them (no copy).
template <typename T>
py::array FromVector(std::vector<T>& v) {
    // The elements move into a heap vector owned by the capsule, which deletes it when numpy drops
    // the array's base, so the data outlives the caller's vector.
    auto* owner = new std::vector<T>(std::move(v));
    py::capsule free(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(owner->size())};
    const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(sizeof(T))};
    // Because a base object is given, pybind11 wraps owner's buffer instead of copying it.
    return py::array(py::dtype::of<T>(), shape, strides, owner->data(), free);
}

bool IsObjects(Out out) {
    return out == Out::kText || out == Out::kSharedText;
}

// Range b's categories merged into a's (by decoded text); b's codes rewritten to a's.
void JoinCategories(ColumnBuffer& a, ColumnBuffer& b) {
    // map[i] is the index in a.categories of b's i-th category; b's codes must lie in [0,
    // b.categories.size()). For example, a = {"x","y"} and b = {"y","z"} give map {1,2} and a =
    // {"x","y","z"}, and b's codes 0,1 are appended as 1,2.
    std::vector<int32_t> map(b.categories.size());
    for (size_t i = 0; i < b.categories.size(); ++i) {
        auto it = a.byText.find(b.categories[i]);
        if (it == a.byText.end()) {
            // The new entry takes a.categories.size() before the push_back, so the map index and
            // the vector position stay equal.
            it = a.byText.emplace(b.categories[i], static_cast<int32_t>(a.categories.size())).first;
            a.categories.push_back(b.categories[i]);
        }
        map[i] = it->second;
    }
    // Appending keeps a's codes in row order only if ranges are joined in ascending order, as the
    // caller does.
    a.codes.reserve(a.codes.size() + b.codes.size());
    for (int32_t code : b.codes) {
        a.codes.push_back(map[static_cast<size_t>(code)]);
    }
}

}  // namespace

py::dict ReadRows(const qv::OpenedTable& plan, const std::vector<ColumnChoice>& choices,
                  const StampColumns& stamp, bool bStamp, uint64_t start, uint64_t stop,
                  int threads) {
    // When stop <= start there are zero rows, which yields one thread and one empty range.
    const uint64_t n = stop > start ? stop - start : 0;
    // Ranges of at least 16,384 rows per thread; with more than one thread four ranges per
    // thread, so the calling thread can make the str objects of finished ranges meanwhile.
    const uint64_t kMinRowsPerThread = 16384;
    const uint64_t kMinRowsPerRange = 8192;
    // hardware_concurrency may report 0, hence the floor of 1.
    size_t nThreads = threads <= 0 ? std::max(1u, std::thread::hardware_concurrency())
                                   : static_cast<size_t>(threads);
    // Caps the thread count so that each thread gets at least 16,384 rows: n = 100,000 with 8
    // requested gives min(8, 6) = 6.
    nThreads = static_cast<size_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(nThreads, n / kMinRowsPerThread)));
    // Continuing the example, 6 threads and n = 100,000 give max(6, 100000/8192 = 12) = 12, then
    // min(24, 12) = 12 ranges.
    const size_t nRanges =
        nThreads == 1 ? 1
                      : static_cast<size_t>(std::min<uint64_t>(
                            nThreads * 4, std::max<uint64_t>(nThreads, n / kMinRowsPerRange)));
    std::vector<std::unique_ptr<RangeReader>> readers;
    for (size_t k = 0; k < nRanges; ++k) {
        // There is one reader per range, not per thread, so each range's buffers survive until the
        // texts are made and the categories are joined after all threads end.
        readers.push_back(std::make_unique<RangeReader>(plan, choices, stamp, bStamp));
    }
    // Range k covers [firstOf(k), firstOf(k+1)). Multiplying before dividing spreads the
    // remainder: n = 10 over 3 ranges starts at 0, 3 and 6 and ends at 10.
    auto firstOf = [&](size_t k) { return n * k / nRanges; };
    const bool bBytes = plan.Decoder().KeepsBytes();
    const size_t nColumns = choices.size();

    // The arrays, made here uninitialised; each range's thread copies its rows into its part.
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(n)};
    std::vector<py::array> values(nColumns);
    std::vector<py::array> masks(nColumns);
    std::vector<unsigned char*> valueData(nColumns, nullptr);
    std::vector<unsigned char*> maskData(nColumns, nullptr);
    for (size_t i = 0; i < nColumns; ++i) {
        const Out out = choices[i].out;
        // Category columns get no array here (null dtype): their codes are handed out at the end
        // from the first reader's buffer.
        const char* dtype = out == Out::kInt     ? "int64"
                            : out == Out::kFloat ? "float64"
                            : out == Out::kDate  ? "int64"
                            : out == Out::kBool  ? "bool"
                            : IsObjects(out)     ? "O"
                                                 : nullptr;
        if (dtype != nullptr) {
            values[i] = py::array(py::dtype(dtype), shape);
            valueData[i] = static_cast<unsigned char*>(values[i].mutable_data());
        }
        // Only int and bool columns get a mask array; the other columns keep a null maskData,
        // which place skips.
        if (out == Out::kInt || out == Out::kBool) {
            masks[i] = py::array(py::dtype("bool"), shape);
            maskData[i] = static_cast<unsigned char*>(masks[i].mutable_data());
        }
    }
    py::array deleted(py::dtype("bool"), shape);
    unsigned char* deletedData = static_cast<unsigned char*>(deleted.mutable_data());
    // With no stamp requested, the array has zero length and stampData stays null, so no stamps
    // are copied.
    py::array_t<int64_t> stamps(static_cast<py::ssize_t>(bStamp ? n : 0));
    int64_t* stampData = bStamp ? stamps.mutable_data() : nullptr;

    // The byte offset is the row times the element size of from, so int64 values for row 100 start
    // at byte 800. A null target or an empty source copies nothing.
    auto place = [](unsigned char* to, uint64_t at, const auto& from) {
        using T = typename std::decay_t<decltype(from)>::value_type;
        if (to != nullptr && !from.empty()) {
            std::memcpy(to + at * sizeof(T), from.data(), from.size() * sizeof(T));
        }
    };
    // Runs without the GIL on whichever thread read range k. It writes only raw memory of arrays
    // made beforehand, and each range touches disjoint rows.
    auto placeNumbers = [&](size_t k) {
        const uint64_t first = firstOf(k);
        RangeReader& r = *readers[k];
        for (size_t i = 0; i < nColumns; ++i) {
            ColumnBuffer& b = r.Buffers()[i];
            switch (choices[i].out) {
                case Out::kInt:
                case Out::kDate:
                    place(valueData[i], first, b.ints);
                    break;
                case Out::kFloat:
                    place(valueData[i], first, b.reals);
                    break;
                case Out::kBool:
                    place(valueData[i], first, b.bools);
                    break;
                case Out::kText:
                case Out::kCategory:
                case Out::kSharedText:
                    break;
            }
            place(maskData[i], first, b.mask);
        }
        place(deletedData, first, r.Deleted());
        place(reinterpret_cast<unsigned char*>(stampData), first, r.Stamps());
    };

    // A non-empty failures[k] marks range k as failed. converted[k] is set under the mutex after
    // failures[k] is written, so the calling thread sees the message once it sees the flag.
    std::vector<std::string> failures(nRanges);
    std::vector<char> converted(nRanges, 0);
    std::mutex mutex;
    std::condition_variable rangeDone;
    std::atomic<size_t> nextRange{0};
    auto convert = [&](size_t k) {
        try {
            // Reads firstOf(k+1) - firstOf(k) rows starting at absolute row start + firstOf(k).
            readers[k]->Read(start + firstOf(k), firstOf(k + 1) - firstOf(k));
            placeNumbers(k);
        } catch (const std::exception& e) {
            failures[k] = e.what();
        }
        // The flag is set even after a failure, so the in-order wait below never blocks forever.
        std::lock_guard<std::mutex> lock(mutex);
        converted[k] = 1;
        rangeDone.notify_all();
    };
    // With the GIL: range k's texts into their rows' slots. The range's buffers are emptied but
    // kept until every thread is done: a large block given back to the system while other
    // threads run costs every core a TLB flush.
    auto makeTexts = [&](size_t k) {
        // The calling thread released the GIL around the whole loop; it takes it back only while
        // making objects.
        py::gil_scoped_acquire gil;
        const uint64_t first = firstOf(k);
        for (size_t i = 0; i < nColumns; ++i) {
            if (!IsObjects(choices[i].out)) {
                continue;
            }
            ColumnBuffer& b = readers[k]->Buffers()[i];
            // Points at the range's first row inside the column's object array.
            PyObject** slots = static_cast<PyObject**>(values[i].mutable_data()) + first;
            if (choices[i].out == Out::kSharedText) {
                // Makes one object per distinct category of this range and references it from each
                // row with that code.
                FillCategoryTexts(slots, b.categories, b.codes, bBytes);
                b.codes.clear();
                b.categories.clear();
                b.byText.clear();
                b.byBytes.clear();
                b.keyBytes.clear();
            } else {
                FillTexts(slots, b.arena, b.ends, b.bAscii, bBytes);
                b.arena.clear();
                b.ends.clear();
            }
        }
    };
    std::exception_ptr textError;
    {
        // Released for the workers and for the calling thread's own convert calls; makeTexts
        // reacquires it.
        py::gil_scoped_release release;
        std::vector<std::thread> pool;
        // t starts at 1 because the calling thread is counted as one of nThreads.
        for (size_t t = 1; t < nThreads; ++t) {
            pool.emplace_back([&] {
                for (size_t k; (k = nextRange.fetch_add(1)) < nRanges;) {
                    convert(k);
                }
            });
        }
        // Texts are made strictly in range order. While range nMade is not finished, the calling
        // thread converts an unclaimed range itself, and it blocks on the condition variable only
        // when none are left.
        for (size_t nMade = 0; nMade < nRanges;) {
            bool bReady;
            {
                std::lock_guard<std::mutex> lock(mutex);
                bReady = converted[nMade] != 0;
            }
            if (bReady) {
                // After a failure, later ranges are still awaited but their texts are skipped, so
                // the loop reaches nRanges before the threads are joined.
                if (failures[nMade].empty() && !textError) {
                    try {
                        makeTexts(nMade);
                    } catch (...) {
                        // The exception is kept rather than thrown: leaving the scope with
                        // joinable std::thread objects would call std::terminate.
                        textError = std::current_exception();  // raised once the threads end
                    }
                }
                ++nMade;
            } else if (const size_t k = nextRange.fetch_add(1); k < nRanges) {
                convert(k);
            } else {
                std::unique_lock<std::mutex> lock(mutex);
                rangeDone.wait(lock, [&] { return converted[nMade] != 0; });
            }
        }
        for (std::thread& th : pool) {
            th.join();
        }
    }
    // A text error takes precedence over range failures, and only the first failing range's
    // message is raised.
    if (textError) {
        std::rethrow_exception(textError);
    }
    for (const std::string& f : failures) {
        if (!f.empty()) {
            throw TableError(plan.Path() + ": " + f);
        }
    }
    // Joining ranges 1 onward in order leaves the first reader with every row's codes in row order
    // and the union of the categories.
    RangeReader& head = *readers.front();
    for (size_t k = 1; k < nRanges; ++k) {
        for (size_t i = 0; i < nColumns; ++i) {
            if (choices[i].out == Out::kCategory) {
                JoinCategories(head.Buffers()[i], readers[k]->Buffers()[i]);
            }
        }
    }

    py::list columns;
    for (size_t i = 0; i < nColumns; ++i) {
        ColumnBuffer& b = head.Buffers()[i];
        switch (choices[i].out) {
            case Out::kInt:
                columns.append(py::make_tuple("int", values[i], masks[i]));
                break;
            case Out::kFloat:
                // Float, date and text columns carry None where int and bool carry their mask.
                columns.append(py::make_tuple("float", values[i], py::none()));
                break;
            case Out::kDate:
                columns.append(py::make_tuple("date", values[i], py::none()));
                break;
            case Out::kBool:
                columns.append(py::make_tuple("bool", values[i], masks[i]));
                break;
            case Out::kText:
            case Out::kSharedText:
                columns.append(py::make_tuple("text", values[i], py::none()));
                break;
            case Out::kCategory:
                // FromVector moves the joined codes out of the first reader into an array without
                // copying.
                columns.append(py::make_tuple("category", FromVector(b.codes),
                                              CategoryList(b.categories, bBytes)));
                break;
        }
    }
    py::list problems;
    uint64_t nProblems = 0;
    // Problems are listed range by range, and the count adds up each reader's ProblemCount.
    for (auto& r : readers) {
        nProblems += r->ProblemCount();
        for (const ReadProblem& p : r->Problems()) {
            problems.append(py::make_tuple(p.row, p.column, p.offset,
                                           MakeText(p.message.data(), p.message.size(), false)));
        }
    }
    py::dict out;
    out["columns"] = columns;
    out["deleted"] = deleted;
    // None when no stamp was read.
    out["timestamp"] = bStamp ? py::object(stamps) : py::object(py::none());
    out["problems"] = problems;
    out["problem_count"] = nProblems;
    return out;
}

}  // namespace qvpy
