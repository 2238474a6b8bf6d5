// The basis fitter: the fitter template over measured reference spectra.
#include "fit/nrfitfactoryt_impl.h"

template class nrFitFactoryT<basis>;
