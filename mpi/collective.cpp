// The agreement on one outcome, arrays sent in pieces, the structured error record.
#include "collective.h"

#include <algorithm>
#include <climits>

namespace luprep::mpi {

// MINLOC over (place, rank) names the failure everyone reports; the record travels from its
// process as bytes (the processes of one job share one layout of the record).
int agree(MPI_Comm comm, int status, int64_t place, luprep_error *error) {
    // Collective. The returned status is the one inside the record, so a failing process must have
    // filled *error before the call, and every process needs a record to receive into. When nobody
    // failed, *error is left alone.
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    struct {
        // The field order long, int is the layout MPI_LONG_INT describes.
        long place;
        int rank;
    } mine{status == LUPREP_OK ? LONG_MAX : (long)place, rank}, first{};
    static_assert(sizeof(long) == sizeof(int64_t), "MPI_LONG_INT carries a 64-bit place");
    // LONG_MAX means success, so a failure at that place moves down by one to remain visible. On
    // equal places MINLOC picks the lowest rank.
    if (status != LUPREP_OK && mine.place == LONG_MAX) mine.place = LONG_MAX - 1;
    MPI_Allreduce(&mine, &first, 1, MPI_LONG_INT, MPI_MINLOC, comm);
    if (first.place == LONG_MAX) return LUPREP_OK;
    MPI_Bcast(error, (int)sizeof(luprep_error), MPI_BYTE, first.rank, comm);
    return error->status;
}

namespace {

int type_size(MPI_Datatype type) {
    int size = 0;
    MPI_Type_size(type, &size);
    return size;
}

// Calls f(pointer, elements) for each piece of [data, data + count).
template <typename F>
void for_each_piece(void *data, int64_t count, MPI_Datatype type, F f) {
    const int64_t bytes = type_size(type);
    char *p = static_cast<char *>(data);
    // A count of 0 makes no call and so no message. Both ends must therefore pass the same count
    // and type, or their pieces would not pair up.
    for (int64_t done = 0; done < count; done += kPiece) {
        const int64_t piece = count - done < kPiece ? count - done : kPiece;
        f(p + done * bytes, (int)piece);
    }
}

}  // namespace

void send_array(const void *data, int64_t count, MPI_Datatype type, int dest, int tag,
                MPI_Comm comm) {
    for_each_piece(const_cast<void *>(data), count, type, [&](void *p, int piece) {
        MPI_Send(p, piece, type, dest, tag, comm);
    });
}

void recv_array(void *data, int64_t count, MPI_Datatype type, int source, int tag, MPI_Comm comm) {
    for_each_piece(data, count, type, [&](void *p, int piece) {
        MPI_Recv(p, piece, type, source, tag, comm, MPI_STATUS_IGNORE);
    });
}

// Only starts the receives: the requests are appended to the caller's list, and data must stay in
// place and unread until they complete.
void post_recv_array(void *data, int64_t count, MPI_Datatype type, int source, int tag,
                     MPI_Comm comm, std::vector<MPI_Request> &requests) {
    for_each_piece(data, count, type, [&](void *p, int piece) {
        requests.emplace_back();
        MPI_Irecv(p, piece, type, source, tag, comm, &requests.back());
    });
}

// The count must be the same on all processes, because it decides how many broadcasts each one
// joins.
void bcast_array(void *data, int64_t count, MPI_Datatype type, int root, MPI_Comm comm) {
    for_each_piece(data, count, type,
                   [&](void *p, int piece) { MPI_Bcast(p, piece, type, root, comm); });
}

// Process r is sent the records at[r] up to at[r + 1] of out, and from comes back as the same kind
// of boundaries for what arrived. With 16-byte records and at = 0, 2, 5, process 1 gets 48 bytes
// starting at byte 32.
void exchange_bytes(const void *out, const std::vector<int64_t> &at, size_t record,
                    MPI_Comm comm, std::vector<int64_t> &from, void *(*grow)(void *, int64_t),
                    void *got) {
    const int size = (int)at.size() - 1;
    std::vector<int64_t> send_count((size_t)size), recv_count((size_t)size);
    for (int r = 0; r < size; ++r) send_count[(size_t)r] = at[(size_t)r + 1] - at[(size_t)r];
    MPI_Alltoall(send_count.data(), 1, MPI_INT64_T, recv_count.data(), 1, MPI_INT64_T, comm);
    from.assign((size_t)size + 1, 0);
    for (int r = 0; r < size; ++r) from[(size_t)r + 1] = from[(size_t)r] + recv_count[(size_t)r];
    // The total is known only after the counts have been exchanged, so the caller's grow supplies
    // the buffer at this point.
    char *in = static_cast<char *>(grow(got, from[(size_t)size]));
    const char *o = static_cast<const char *>(out);
    const int64_t bytes = (int64_t)record;
    std::vector<MPI_Request> requests;
    for (int r = 0; r < size; ++r)
        post_recv_array(in + from[(size_t)r] * bytes, recv_count[(size_t)r] * bytes, MPI_BYTE, r,
                        kExchangeTag, comm, requests);
    for (int r = 0; r < size; ++r) {
        const char *p = o + at[(size_t)r] * bytes;
        const int64_t length = send_count[(size_t)r] * bytes;
        // Cuts at the same byte steps as post_recv_array. Messages between two processes with one
        // tag match in order, so the pieces land in sequence.
        for (int64_t done = 0; done < length; done += kPiece) {
            requests.emplace_back();
            MPI_Isend(p + done, (int)std::min(kPiece, length - done), MPI_BYTE, r, kExchangeTag,
                      comm, &requests.back());
        }
    }
    // Nothing blocks before this line, so the processes, each also sending to itself, cannot hold
    // each other up. out and the received bytes must stay put until it returns.
    MPI_Waitall((int)requests.size(), requests.data(), MPI_STATUSES_IGNORE);
}

}  // namespace luprep::mpi
