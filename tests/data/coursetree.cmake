# The course tree model and the media item's record, from recorded replies.
kx_add_gtest(data_coursetree_test SOURCES coursetree_test.cpp LIBS kxclient)
