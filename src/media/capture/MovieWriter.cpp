/*
 * Closes the movie through the overridable CloseMovie, empty here.
 */
#include "media/capture/MovieWriter.h"

CMovieWriter::CMovieWriter() = default;

CMovieWriter::~CMovieWriter() = default;

void CMovieWriter::Close() { CloseMovie(); }

void CMovieWriter::CloseMovie() {}
