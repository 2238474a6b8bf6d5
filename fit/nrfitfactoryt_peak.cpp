// The line fitter: the fitter template over absorption lines.
#include "fit/nrfitfactoryt_impl.h"

template class nrFitFactoryT<peak>;
