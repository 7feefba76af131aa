// The agreement on one outcome, arrays sent in pieces, the structured error record.
#include "collective.h"

#include <climits>

namespace luprep::mpi {

// MINLOC over (place, rank) names the failure everyone reports; the record travels from its
// process as bytes (the processes of one job share one layout of the record).
int agree(MPI_Comm comm, int status, int64_t place, luprep_error *error) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    struct {
        long place;
        int rank;
    } mine{status == LUPREP_OK ? LONG_MAX : (long)place, rank}, first{};
    static_assert(sizeof(long) == sizeof(int64_t), "MPI_LONG_INT carries a 64-bit place");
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

void post_recv_array(void *data, int64_t count, MPI_Datatype type, int source, int tag,
                     MPI_Comm comm, std::vector<MPI_Request> &requests) {
    for_each_piece(data, count, type, [&](void *p, int piece) {
        requests.emplace_back();
        MPI_Irecv(p, piece, type, source, tag, comm, &requests.back());
    });
}

void bcast_array(void *data, int64_t count, MPI_Datatype type, int root, MPI_Comm comm) {
    for_each_piece(data, count, type,
                   [&](void *p, int piece) { MPI_Bcast(p, piece, type, root, comm); });
}

}  // namespace luprep::mpi
