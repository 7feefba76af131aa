// The collective pieces every call of luprep_mpi is built from (internal): the agreement on one
// outcome and arrays of any length sent in pieces.
#ifndef LUPREP_MPI_COLLECTIVE_H
#define LUPREP_MPI_COLLECTIVE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <mpi.h>

#include <luprep/api.h>
#include <luprep/pivoting.h>

#include "base/error.h"

namespace luprep::mpi {

// Largest piece of an array in one message: far inside MPI's int counts whatever the element.
constexpr int64_t kPiece = (int64_t)1 << 27;
// The tag of exchange(): the library's calls run on a communicator of their own (PrivateComm).
constexpr int kExchangeTag = 99;

// The core's filling of the record: error_set(error, status, row, col, position, format, ...),
// error_clear(error).
using detail::error_clear;
using detail::error_set;

// The agreement that leaves nobody waiting: every process passes its own status (LUPREP_OK or
// a failure described by *error) and, on failure, the place of its fault in an order every
// process understands alike (a global row, a file line, a rank); the failure of least place,
// of least rank among equals, is copied into *error on every process and its status returned.
// Returns LUPREP_OK everywhere when no process failed.
int agree(MPI_Comm comm, int status, int64_t place, luprep_error *error);

// Sends `count` elements of `type` from data in pieces of kPiece; the receiver calls recv_array
// (or post_recv_array) with the same count, type and tag.
void send_array(const void *data, int64_t count, MPI_Datatype type, int dest, int tag,
                MPI_Comm comm);
void recv_array(void *data, int64_t count, MPI_Datatype type, int source, int tag, MPI_Comm comm);
// Posts the receives of recv_array without waiting for them (requests appended).
void post_recv_array(void *data, int64_t count, MPI_Datatype type, int source, int tag,
                     MPI_Comm comm, std::vector<MPI_Request> &requests);
// Broadcasts count elements from root in pieces of kPiece.
void bcast_array(void *data, int64_t count, MPI_Datatype type, int root, MPI_Comm comm);

// Every process sends records out[at[r] .. at[r+1]-1] to rank r (at: size + 1 offsets) and
// receives the records the others send it into *got, those of rank r at got[from[r] ..
// from[r+1]-1] (from: size + 1 offsets, filled here), in pieces of kPiece bytes.
void exchange_bytes(const void *out, const std::vector<int64_t> &at, size_t record,
                    MPI_Comm comm, std::vector<int64_t> &from, void *(*grow)(void *, int64_t),
                    void *got);
template <typename T>
void exchange(const std::vector<T> &out, const std::vector<int64_t> &at, MPI_Comm comm,
              std::vector<T> &got, std::vector<int64_t> &from) {
    exchange_bytes(out.data(), at, sizeof(T), comm, from,
                   [](void *v, int64_t count) -> void * {
                       auto &g = *static_cast<std::vector<T> *>(v);
                       g.resize((size_t)count);
                       return g.data();
                   },
                   &got);
}

// A duplicate of the caller's communicator for the length of one call, so that the library's
// messages never meet the caller's.
class PrivateComm {
   public:
    explicit PrivateComm(MPI_Comm comm) { MPI_Comm_dup(comm, &comm_); }
    ~PrivateComm() { MPI_Comm_free(&comm_); }
    PrivateComm(const PrivateComm &) = delete;
    PrivateComm &operator=(const PrivateComm &) = delete;
    MPI_Comm get() const { return comm_; }
    int rank() const {
        int r = 0;
        MPI_Comm_rank(comm_, &r);
        return r;
    }
    int size() const {
        int s = 0;
        MPI_Comm_size(comm_, &s);
        return s;
    }

   private:
    MPI_Comm comm_ = MPI_COMM_NULL;
};

}  // namespace luprep::mpi

#endif  // LUPREP_MPI_COLLECTIVE_H
