# Where and how the longest suites run, in one place for the whole tree (see
# cmake/SuiteTests.cmake). Without it a few suites hold the sanitizer run back long after
# the rest have finished.
#   release: cases that test scale rather than memory safety run in the Release lane only.
#   split:   a suite of independent cases (or of cases that each build their own data) runs
#            as several processes.
#   first:   the longest suites start first: a fresh clone has no record of how long each took,
#            and CTest would otherwise start them last, in their order, and wait on them.
#   estimate: suites that measure the interface toolkit's strokes and fringes run twice more,
#            with its reciprocal square-root estimate at either end of the bound every
#            processor keeps (testkit/src/rsqrt_estimate.cpp), and once with it varying.
# Read before the components are configured: a test program takes its settings when it is made
# (cmake/Zorva.cmake), and a Release-lane-only build compiles just the sources of its Release suites.
function(zorva_test_lane target)
  cmake_parse_arguments(L "" "" "RELEASE;SPLIT;FIRST;ESTIMATE" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZORVA_LANE_RELEASE_${target} ${L_RELEASE})
  set_property(GLOBAL APPEND PROPERTY ZORVA_LANE_SPLIT_${target} ${L_SPLIT})
  set_property(GLOBAL APPEND PROPERTY ZORVA_LANE_FIRST_${target} ${L_FIRST})
  set_property(GLOBAL APPEND PROPERTY ZORVA_LANE_ESTIMATE_${target} ${L_ESTIMATE})
endfunction()

# Chunked export of 70,000 nodes and edges with 33 MB texts, compared at 1, 2 and 8 threads.
zorva_test_lane(zorva-import-tests RELEASE ExportChunks
  SPLIT EdgeListImport=5 DelimitedTable=4 FIRST ReadAttempts)
# Runs of knn and of the stored-result writers killed at random moments, each followed by a
# full run; imports, exports, scripts and knn under limits on address space and in memory
# cgroups, which sanitizers cannot run under; and what the C library keeps of the blocks a
# command frees, which the sanitizers' own allocator does not show.
zorva_test_lane(zorva-cli-tests RELEASE FreedBlocks KnnCommandKilled StoredResultsKilled AddressSpaceLimits CgroupMemoryLimits
  CgroupOutputLimits
  SPLIT EndToEnd=6 BenchRun=2)
# Output past one chunk of edge slots, compared at 1 and 8 threads.
zorva_test_lane(zorva-gen-tests RELEASE FilesAtScale BundleAtScale FIRST Topology)
# Every score analysis at 150,000 edges and Leiden at 20,000 nodes on 1 to 8 threads, sixty
# tail fits of 10,000 values, strong components of a 10-million-node chain, and a file changed
# in the middle of one search of a 2-million-node chain.
zorva_test_lane(zorva-analysis-tests RELEASE ScoresAtScale DriverAtScale TailFitAtScale TarjanAtScale CutFilesAtScale
  FIRST TemporalKernels LocalMoving)
# A bundle of 240,000 edges built at 1 and 8 threads.
zorva_test_lane(zorva-store-tests RELEASE BuilderAtScale)
# The samples only a build without sanitizers makes: the built bundles (the Social Media
# sample through its stored analyses, all three through their files and stills) and the
# generators of their tables.
zorva_test_lane(zorva-sample-data-tests RELEASE SampleBundle ShippedSamples SocialMedia NightSky ChannelNetwork)
# Windows on a virtual display driven step by step, and the largest fixtures (FIRST above too);
# a window whose address space is limited, which sanitizers cannot run under, and an agent's
# edit on a chain of a million nodes.
zorva_test_lane(zorva-app-core-tests FIRST RenderWindow ViewWindowsScreen PanelsWindow Window ScrollWindow EditWindow
  RELEASE BundleCutUnderALimitedWindow WindowAtScale)
# The suites that read back the toolkit's vertices: icons, widgets, charts, layers, view
# windows, the tour's card, overlays and the brand mark.
zorva_test_lane(zorva-app-core-tests ESTIMATE KitIcons KitFrames KitWidgets Brand CanvasOverlaysTest AgentWindow
  TourCard TourTest ChartsWindow CommunitiesWindow CanvasLayers SimilarPanel ScaleEditor ViewWindows)
zorva_test_lane(zorva-workbench-tests FIRST BigBundle)
zorva_test_lane(zorva-render-tests FIRST SpatialQueries)
zorva_test_lane(zorva-layout-tests FIRST LayoutRun)
